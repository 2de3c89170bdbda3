/*
 * Answers hidraw ioctls for the devices of a HidBus without needing a kernel device. Open ties a
 * fresh descriptor number to a node number and to the device instance present at that moment.
 * Ioctl looks the descriptor up, has DeviceOf confirm that the same instance is still there, and
 * then picks the answer by command number. Output is collected in a byte vector, laid out as the
 * kernel's structures are, and errors are returned as negative errno values.
 */
#include "sim/fuse_hidraw_nodes.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr char kPrefix[] = "hidraw";
// sizeof counts the terminating zero, so 7 - 1 = 6.
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;

// The request numbers of the variable-length hidraw ioctls, without their size.
constexpr unsigned int kNumberMask =
    _IOC_DIRMASK << _IOC_DIRSHIFT | _IOC_TYPEMASK << _IOC_TYPESHIFT | _IOC_NRMASK << _IOC_NRSHIFT;
// Compares direction, type and number but not the size bits, so HIDIOCGFEATURE(64) matches
// HIDIOCGFEATURE(0). An exact comparison would match one buffer length only.
bool IsSized(unsigned int command, unsigned int requestOfLengthZero) {
  return (command & kNumberMask) == (requestOfLengthZero & kNumberMask);
}

// The kernel's limits on a feature transfer (hidraw_send_report/get_report):
// at least the report ID and one byte.
constexpr std::size_t kMinFeatureLength = 2;

// With a text of 5 characters and a capacity of 3, the length is min(6, 3) = 3: three characters
// and no terminating zero. A capacity of 0 copies nothing and returns 0.
long CopyString(const std::string& text, std::size_t capacity, std::vector<std::uint8_t>* out) {
  // As the kernel does: the string with its terminating zero, cut to the
  // buffer; the result is the number of bytes copied.
  const std::size_t length = std::min(text.size() + 1, capacity);
  out->assign(text.begin(), text.end());
  out->push_back(0);
  out->resize(length);
  return static_cast<long>(length);
}

}  // namespace

HidrawNodes::HidrawNodes(HidBus& bus) : bus_(bus) {}

std::string HidrawNodes::NodeName(int number) { return kPrefix + std::to_string(number); }

// At most 9 digits are accepted, so the largest value, 999999999, fits an int and the
// multiplication below cannot overflow. `number` is written only on success.
bool HidrawNodes::ParseNodeName(const std::string& name, int* number) {
  if (name.size() <= kPrefixLength || name.compare(0, kPrefixLength, kPrefix) != 0) return false;
  const std::string digits = name.substr(kPrefixLength);
  // One name per node: "hidraw010" is not hidraw10.
  if (digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *number = value;
  return true;
}

std::vector<int> HidrawNodes::PresentNodes() {
  std::vector<int> numbers;
  for (const HidBus::Node& node : bus_.PresentNodes()) numbers.push_back(node.number);
  return numbers;
}

bool HidrawNodes::IsPresent(int number) {
  HidDevice* device = bus_.DeviceAt(number);
  return device != nullptr && device->Present();
}

// Descriptor numbers only count up and are not reused after Release, so a stale number stays
// unknown instead of reaching a later open. The instance is stored because a device can leave and
// come back under the same node number.
int HidrawNodes::Open(int number, std::uint64_t* descriptor) {
  HidDevice* device = bus_.DeviceAt(number);
  if (device == nullptr || !device->Present()) return -ENOENT;
  *descriptor = nextDescriptor_++;
  open_[*descriptor] = OpenNode{number, device->Instance()};
  return 0;
}

void HidrawNodes::Release(std::uint64_t descriptor) { open_.erase(descriptor); }

HidDevice* HidrawNodes::DeviceOf(std::uint64_t descriptor) {
  const auto it = open_.find(descriptor);
  if (it == open_.end()) return nullptr;
  HidDevice* device = bus_.DeviceAt(it->second.number);
  // Presence alone is not enough: a device that came back at the same node has another instance
  // number, and descriptors opened before it left must keep failing.
  if (device == nullptr || !device->Present() || device->Instance() != it->second.instance) return nullptr;
  return device;
}

long HidrawNodes::Ioctl(std::uint64_t descriptor, unsigned int command, const void* in, std::size_t inLength,
                        std::vector<std::uint8_t>* out) {
  out->clear();
  const auto it = open_.find(descriptor);
  // The map is checked before DeviceOf, which returns null both for an unknown descriptor and for
  // a device that is gone. This keeps -EBADF apart from -ENODEV.
  if (it == open_.end()) return -EBADF;
  HidDevice* device = DeviceOf(descriptor);
  if (device == nullptr) return -ENODEV;
  const std::size_t size = _IOC_SIZE(command);

  if (command == HIDIOCGRDESCSIZE) {
    const int descriptorSize = static_cast<int>(device->ReportDescriptor().size());
    out->resize(sizeof descriptorSize);
    std::memcpy(out->data(), &descriptorSize, sizeof descriptorSize);
    return 0;
  }
  if (command == HIDIOCGRDESC) {
    std::vector<std::uint8_t> bytes = device->ReportDescriptor();
    if (bytes.size() > HID_MAX_DESCRIPTOR_SIZE) bytes.resize(HID_MAX_DESCRIPTOR_SIZE);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // Only the length field and the bytes in use are sent, not the whole fixed-size structure: a
    // descriptor of 50 bytes gives 4 + 50 = 54 bytes.
    out->resize(offsetof(hidraw_report_descriptor, value) + bytes.size());
    std::memcpy(out->data(), &length, sizeof length);
    std::copy(bytes.begin(), bytes.end(), out->begin() + offsetof(hidraw_report_descriptor, value));
    device->NoteCapabilitiesRead();
    return 0;
  }
  if (command == HIDIOCGRAWINFO) {
    hidraw_devinfo info{};
    info.bustype = static_cast<std::uint32_t>(device->Bus());
    // The kernel's fields are signed 16-bit; the bits are USB's unsigned IDs.
    info.vendor = static_cast<std::int16_t>(device->VendorId());
    info.product = static_cast<std::int16_t>(device->ProductId());
    out->resize(sizeof info);
    std::memcpy(out->data(), &info, sizeof info);
    device->NoteAttributesRead();
    return 0;
  }
  if (IsSized(command, HIDIOCGRAWNAME(0))) {
    return CopyString("touchpad-sim " + device->Name(), size, out);
  }
  if (IsSized(command, HIDIOCGRAWPHYS(0))) {
    return CopyString("touchpad-sim/" + NodeName(it->second.number), size, out);
  }
  if (IsSized(command, HIDIOCSFEATURE(0))) {
    if (size < kMinFeatureLength) return -EINVAL;
    // `size` comes from the command number and `inLength` from what was really passed in. Without
    // this test the device would read past the end of `in`.
    if (in == nullptr || inLength < size) return -EFAULT;
    return device->SetFeature(static_cast<const std::uint8_t*>(in), size);
  }
  if (IsSized(command, HIDIOCGFEATURE(0))) {
    if (size < kMinFeatureLength) return -EINVAL;
    if (in == nullptr || inLength < size) return -EFAULT;
    // Byte 0 holds the wanted report ID; the device fills the buffer in place.
    std::vector<std::uint8_t> report(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + size);
    const long result = device->GetFeature(report.data(), report.size());
    if (result < 0) return result;
    // Keeps only the bytes the device reports as filled, and never more than the caller's buffer
    // holds, so the returned count equals the size of `out`.
    report.resize(std::min<std::size_t>(static_cast<std::size_t>(result), size));
    *out = std::move(report);
    return static_cast<long>(out->size());
  }
  return -ENOTTY;
}

}  // namespace sim
