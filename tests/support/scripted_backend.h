// A HID backend whose interfaces a test lists itself: their IDs and
// capabilities, whether they open and answer, and the bytes a get feature
// reads. It hands out a new handle for every open and every duplicate and
// counts what was done with them, so that tests see which collection a link
// took, which it closed again and whether a handle was closed twice.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "reportlink/hid_backend.h"

namespace testsupport {

// One HID interface as the backend lists it.
struct ScriptedInterface {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  reportlink::Capabilities caps;
  bool opens = true;
  std::uint32_t openError = 0;  // the system's last error a refused open leaves
  bool attributesReadable = true;
  bool capsReadable = true;
  // What a get feature on it reads: these bytes, as many as fit. Empty: the
  // report ID is left as it was and every other byte is the handle's number,
  // so that a test sees through which handle the read went.
  std::vector<std::uint8_t> answer;
  // Counters of what the link did with it.
  int opened = 0;
  int closed = 0;
};

class ScriptedBackend : public reportlink::HidBackend {
 public:
  ScriptedInterface& Add(std::string path, std::uint16_t vid, std::uint16_t pid, reportlink::Capabilities caps) {
    auto device = std::make_unique<ScriptedInterface>();
    device->path = std::move(path);
    device->vendorId = vid;
    device->productId = pid;
    device->caps = caps;
    devices.push_back(std::move(device));
    return *devices.back();
  }

  // Called at the start of every enumeration (a device coming and going).
  std::function<void()> beforeEnumerate;

  std::vector<std::string> EnumerateInterfaces() override {
    ++enumerations;
    if (beforeEnumerate) beforeEnumerate();
    std::vector<std::string> paths;
    for (const auto& d : devices) paths.push_back(d->path);
    return paths;
  }

  reportlink::Handle Open(const std::string& path) override {
    for (const auto& d : devices) {
      if (d->path != path) continue;
      if (!d->opens) {
        platform::SetLastErrorValue(d->openError);
        return reportlink::kInvalidHandle;
      }
      ++d->opened;
      const reportlink::Handle h = nextHandle_++;
      present_[h] = d.get();
      return h;
    }
    return reportlink::kInvalidHandle;
  }

  bool GetAttributes(reportlink::Handle h, reportlink::Attributes* a) override {
    ScriptedInterface* d = Lookup(h);
    if (d == nullptr || !d->attributesReadable) return false;
    a->vendorId = d->vendorId;
    a->productId = d->productId;
    return true;
  }

  bool GetCapabilities(reportlink::Handle h, reportlink::Capabilities* c) override {
    ScriptedInterface* d = Lookup(h);
    if (d == nullptr || !d->capsReadable) return false;
    *c = d->caps;
    return true;
  }

  // Every report given is kept in `written`, whether the write succeeds or
  // not.
  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override {
    ++transfers;
    written.emplace_back(report, report + length);
    if (Lookup(h) == nullptr || failTransfers) return false;
    if (failingWrites > 0) {
      --failingWrites;
      return false;
    }
    return true;
  }

  bool GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) override {
    ++transfers;
    ++reads;
    ScriptedInterface* d = Lookup(h);
    if (d == nullptr || failTransfers) return false;
    if (failingReads > 0) {
      --failingReads;
      return false;
    }
    if (d->answer.empty()) {
      std::memset(report + 1, static_cast<int>(h), length - 1u);
    } else {
      std::memcpy(report, d->answer.data(), length < d->answer.size() ? length : d->answer.size());
    }
    return true;
  }

  reportlink::Handle Duplicate(reportlink::Handle h) override {
    ScriptedInterface* d = Lookup(h);
    if (d == nullptr || failDuplicate) return reportlink::kInvalidHandle;
    ++d->opened;
    const reportlink::Handle copy = nextHandle_++;
    present_[copy] = d;
    return copy;
  }

  void Close(reportlink::Handle h) override {
    ScriptedInterface* d = Lookup(h);
    if (d == nullptr) {
      ++badCloses;  // closed twice, or never opened
      return;
    }
    ++d->closed;
    present_.erase(h);
  }

  bool IsOpen(reportlink::Handle h) const { return present_.count(h) != 0; }
  std::size_t OpenHandles() const { return present_.size(); }
  // The last report written; empty before the first.
  const std::vector<std::uint8_t>& LastWritten() const {
    static const std::vector<std::uint8_t> kNone;
    return written.empty() ? kNone : written.back();
  }

  std::vector<std::unique_ptr<ScriptedInterface>> devices;
  int enumerations = 0;
  int transfers = 0;  // set and get features
  int reads = 0;      // get features
  int badCloses = 0;
  // Every transfer fails while this is set.
  bool failTransfers = false;
  // Reads (writes) fail while the count is above 0; each failure counts it
  // down.
  int failingReads = 0;
  int failingWrites = 0;
  bool failDuplicate = false;
  std::vector<std::vector<std::uint8_t>> written;

 private:
  ScriptedInterface* Lookup(reportlink::Handle h) {
    const auto it = present_.find(h);
    return it == present_.end() ? nullptr : it->second;
  }
  std::map<reportlink::Handle, ScriptedInterface*> present_;
  reportlink::Handle nextHandle_ = 100;
};

}  // namespace testsupport
