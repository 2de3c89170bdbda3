// The hidraw character devices of the emulated HID bus, as the FUSE front
// serves them: node names, open descriptors bound to a device instance, and
// the hidraw ioctls answered the way the Linux kernel answers them. This part
// holds no libfuse code, so it is tested on its own.
//
// What a file system cannot copy exactly: FUSE passes an ioctl's argument in
// the direction its command number declares, and HIDIOCGRDESC is declared
// read-only although the kernel reads the caller's `size` field first. The
// node therefore cannot see that field; it answers with the whole descriptor
// and sets `size` to the descriptor's length, which is what a caller that
// asked HIDIOCGRDESCSIZE first has put there anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/hid_bus.h"

namespace sim {

class HidrawNodes {
 public:
  explicit HidrawNodes(HidBus& bus);

  // "hidraw" followed by the node number in decimal without leading zeros.
  static std::string NodeName(int number);
  static bool ParseNodeName(const std::string& name, int* number);

  // The present nodes in ascending order (lets the devices' time move on).
  std::vector<int> PresentNodes();
  bool IsPresent(int number);

  // Opens a present node: 0 and a descriptor number, or -ENOENT.
  int Open(int number, std::uint64_t* descriptor);
  void Release(std::uint64_t descriptor);
  std::size_t openDescriptors() const { return open_.size(); }

  // One ioctl on an open descriptor. `in` holds the `inLength` bytes the
  // command passes in; what it passes out goes to `out`. Returns the ioctl's
  // result (0, or a byte count for the feature and name requests) or a
  // negative errno: -EBADF for an unknown descriptor, -ENODEV when the device
  // instance it was opened on has left the bus, -ENOTTY for an unknown
  // command, -EINVAL for a bad length, or what the device answered.
  long Ioctl(std::uint64_t descriptor, unsigned int command, const void* in, std::size_t inLength,
             std::vector<std::uint8_t>* out);

  // The device a descriptor was opened on when it is still that instance.
  HidDevice* DeviceOf(std::uint64_t descriptor);

 private:
  struct OpenNode {
    int number = 0;
    std::uint64_t instance = 0;
  };

  HidBus& bus_;
  std::map<std::uint64_t, OpenNode> open_;
  std::uint64_t nextDescriptor_ = 1;
};

}  // namespace sim
