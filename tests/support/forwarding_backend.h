// A HID backend that passes every call on to another one. Test doubles that
// watch or disturb the traffic derive from it and override only the calls
// they change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reportlink/hid_backend.h"

namespace testsupport {

class ForwardingHidBackend : public reportlink::HidBackend {
 public:
  explicit ForwardingHidBackend(reportlink::HidBackend& inner) : inner_(inner) {}

  std::vector<std::string> EnumerateInterfaces() override { return inner_.EnumerateInterfaces(); }
  reportlink::Handle Open(const std::string& path) override { return inner_.Open(path); }
  bool GetAttributes(reportlink::Handle h, reportlink::Attributes* a) override { return inner_.GetAttributes(h, a); }
  bool GetCapabilities(reportlink::Handle h, reportlink::Capabilities* c) override {
    return inner_.GetCapabilities(h, c);
  }
  bool SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) override {
    return inner_.SetFeature(h, report, length);
  }
  bool GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) override {
    return inner_.GetFeature(h, report, length);
  }
  reportlink::Handle Duplicate(reportlink::Handle h) override { return inner_.Duplicate(h); }
  void Close(reportlink::Handle h) override { inner_.Close(h); }

 private:
  reportlink::HidBackend& inner_;
};

}  // namespace testsupport
