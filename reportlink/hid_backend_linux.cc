// The Linux backend: the touchpad's HID interface as a hidraw node. One node
// carries every top-level collection of its interface, so the capabilities
// come from parsing the node's report descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reportlink/capture.h"
#include "reportlink/hid_backend.h"
#include "reportlink/report_descriptor.h"

namespace reportlink {
namespace {

constexpr char kNodePrefix[] = "hidraw";
constexpr std::size_t kNodePrefixLength = sizeof(kNodePrefix) - 1;

// The number of a node name "hidrawN" (decimal digits only); false otherwise.
bool NodeNumber(const char* name, unsigned long long* number) {
  if (std::strncmp(name, kNodePrefix, kNodePrefixLength) != 0) return false;
  const char* digits = name + kNodePrefixLength;
  if (*digits == '\0') return false;
  unsigned long long value = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // Absurdly long numbers saturate; the name then breaks the tie.
    value = value > (~0ULL - digit) / 10 ? ~0ULL : value * 10 + digit;
  }
  *number = value;
  return true;
}

// An ioctl retried while a signal interrupts it.
template <typename Arg>
int Ioctl(int fd, unsigned long request, Arg arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Feature-report ioctls encode the length in the request number's size field;
// a longer length would spill into the direction bits.
constexpr std::uint16_t kMaxIoctlLength = _IOC_SIZEMASK;

class HidrawBackend final : public HidBackend {
 public:
  // The nodes of /dev, or of the folder REPORTLINK_HIDRAW_DIR names (the
  // emulated touchpad's FUSE mount), in the numeric order of their names:
  // hidraw2 before hidraw10.
  std::vector<std::string> EnumerateInterfaces() override {
    const char* env = std::getenv("REPORTLINK_HIDRAW_DIR");
    const std::string folder = env != nullptr && *env != '\0' ? env : "/dev";
    struct Node {
      unsigned long long number;
      std::string name;
    };
    std::vector<Node> nodes;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    try {
      while (const dirent* entry = ::readdir(dir)) {
        unsigned long long number = 0;
        if (NodeNumber(entry->d_name, &number)) nodes.push_back({number, entry->d_name});
      }
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
      return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    std::vector<std::string> paths;
    paths.reserve(nodes.size());
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    for (const Node& node : nodes) paths.push_back(base + node.name);
    return paths;
  }

  // A node the user may not open fails with EACCES (or EPERM), which
  // ReportLink::AccessDeniedPath tells the program about.
  Handle Open(const std::string& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidHandle : static_cast<Handle>(fd);
  }

  bool GetAttributes(Handle handle, Attributes* attributes) override {
    hidraw_devinfo info{};
    if (Ioctl(Fd(handle), HIDIOCGRAWINFO, &info) < 0) return false;
    // The kernel declares the IDs as signed 16-bit; they are USB's unsigned IDs.
    attributes->vendorId = static_cast<std::uint16_t>(info.vendor);
    attributes->productId = static_cast<std::uint16_t>(info.product);
    attributes->bus = info.bustype;
    return true;
  }

  bool GetCapabilities(Handle handle, Capabilities* capabilities) override {
    const int fd = Fd(handle);
    int size = 0;
    if (Ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return false;
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
      errno = EOVERFLOW;
      return false;
    }
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<std::uint32_t>(size);
    if (Ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
    const std::size_t length = std::min<std::size_t>(descriptor.size, HID_MAX_DESCRIPTOR_SIZE);
    if (!SelectCapabilities(ParseReportDescriptor(descriptor.value, length), capabilities)) {
      errno = EINVAL;  // no top-level application collection in the descriptor
      return false;
    }
    return true;
  }

  // A whole report or a failure: a short or zero count fails with EIO (the
  // ioctl itself left errno untouched then), a length the ioctl cannot encode
  // with EINVAL.
  bool SetFeature(Handle handle, const std::uint8_t* report, std::uint16_t length) override {
    if (length == 0 || length > kMaxIoctlLength) {
      errno = EINVAL;
      return false;
    }
    const int result = Ioctl(Fd(handle), HIDIOCSFEATURE(length), report);
    return Complete(result, length);
  }

  bool GetFeature(Handle handle, std::uint8_t* report, std::uint16_t length) override {
    if (length == 0 || length > kMaxIoctlLength) {
      errno = EINVAL;
      return false;
    }
    const int result = Ioctl(Fd(handle), HIDIOCGFEATURE(length), report);
    return Complete(result, length);
  }

  Handle Duplicate(Handle handle) override {
    const int fd = ::fcntl(Fd(handle), F_DUPFD_CLOEXEC, 0);
    return fd < 0 ? kInvalidHandle : static_cast<Handle>(fd);
  }

  void Close(Handle handle) override {
    // Not retried on EINTR: Linux releases the descriptor either way.
    if (handle != kInvalidHandle) ::close(Fd(handle));
  }

 private:
  static int Fd(Handle handle) { return static_cast<int>(handle); }

  static bool Complete(int result, std::uint16_t length) {
    if (result < 0) return false;
    if (result != length) {
      errno = EIO;
      return false;
    }
    return true;
  }
};

}  // namespace

// The process's own file and arguments, for a capture's session line.
OwnProcess ReadOwnProcess() {
  OwnProcess process;
  std::vector<char> path(4096);
  const ssize_t pathLength = ::readlink("/proc/self/exe", path.data(), path.size());
  if (pathLength > 0 && static_cast<std::size_t>(pathLength) < path.size()) {
    process.programFile.assign(path.data(), static_cast<std::size_t>(pathLength));
  }
  // The arguments, each ended by a zero byte; the kernel gives them all,
  // however long, in reads of at most a page.
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return process;
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    process.arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return process;
}

HidBackend& SystemHidBackend() {
  // Never destroyed: links may live until the very end of the process.
  static HidBackend* const backend = new HidrawBackend;
  return *backend;
}

}  // namespace reportlink
