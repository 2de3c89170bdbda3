// Test doubles for the small platform services: power status, single-instance
// lock, keep-awake requests, dialogs and the program's own version.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/instance_lock.h"
#include "platform/keep_awake.h"
#include "platform/own_version.h"
#include "platform/power.h"

namespace platform {

// A settable power status. By default it reads like a desktop on mains.
class FakePower : public Power {
 public:
  FakePower() {
    status.acLineStatus = 1;
    status.batteryFlag = 128;
    status.batteryLifeTime = 0xFFFFFFFFu;
  }
  bool Query(PowerStatus* out) override {
    ++queries;
    if (!queryOk) return false;
    *out = status;
    return true;
  }
  PowerStatus status;
  bool queryOk = true;
  int queries = 0;
};

class FakeInstanceLock : public InstanceLock {
 public:
  InstanceLockResult Acquire(const std::string& name) override {
    names.push_back(name);
    return result;
  }
  InstanceLockResult result = InstanceLockResult::kAcquired;
  std::vector<std::string> names;  // every name asked for
};

class FakeKeepAwake : public KeepAwake {
 public:
  bool Request(std::uint32_t flags) override {
    requests.push_back(flags);
    return !refuseAll && refuse.count(flags) == 0;
  }
  std::vector<std::uint32_t> requests;  // every request, in order
  bool refuseAll = false;
  std::set<std::uint32_t> refuse;  // flag combinations that are refused
};

struct RecordedMessageBox {
  std::string text;
  std::string caption;
  MessageBoxButtons buttons = MessageBoxButtons::kOk;
};

class FakeDialogs : public Dialogs {
 public:
  // Each file-dialog call takes the next scripted result: a path, or
  // std::nullopt for a cancelled dialog. With nothing scripted the dialog is
  // cancelled.
  bool OpenFirmwareFile(std::string* path) override {
    ++openCalls;
    if (openResults.empty()) return false;
    std::optional<std::string> next = openResults.front();
    openResults.pop_front();
    if (!next) return false;
    *path = *next;
    return true;
  }
  // Each message box takes the next scripted answer. With nothing scripted an
  // OK box answers kOk and a Yes/No box answers kNo (the cautious choice).
  MessageBoxAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                                  MessageBoxButtons buttons) override {
    messageBoxes.push_back({text, caption, buttons});
    if (!answers.empty()) {
      MessageBoxAnswer a = answers.front();
      answers.pop_front();
      return a;
    }
    return buttons == MessageBoxButtons::kOk ? MessageBoxAnswer::kOk : MessageBoxAnswer::kNo;
  }

  std::deque<std::optional<std::string>> openResults;
  std::deque<MessageBoxAnswer> answers;
  int openCalls = 0;
  std::vector<RecordedMessageBox> messageBoxes;
};

class FakeOwnVersion : public OwnVersion {
 public:
  bool Read(std::array<std::uint16_t, 4>* out) override {
    if (!readable) return false;
    *out = parts;
    return true;
  }
  std::array<std::uint16_t, 4> parts{1, 0, 0, 1};
  bool readable = true;
};

}  // namespace platform
