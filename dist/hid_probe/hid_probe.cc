#include "dist/hid_probe/hid_probe.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reportlink/report_descriptor.h"

namespace hidprobe {
namespace {

constexpr std::uint16_t kGenericDesktopPage = 0x01;
constexpr std::uint16_t kKeyboardUsage = 0x06;
constexpr std::uint16_t kKeypadUsage = 0x07;

constexpr const char* kUsage = "usage: gleam-hid-probe [--sysfs=DIR] DEVPATH | gleam-hid-probe --file=PATH";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Verdict JudgeReportDescriptor(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxDescriptorSize) return Verdict::kTooLarge;
  if (data == nullptr && size != 0) return Verdict::kMalformed;
  const reportlink::ReportDescriptorSummary summary = reportlink::ParseReportDescriptor(data, size);
  if (!summary.wellFormed) return Verdict::kMalformed;
  bool update = false;
  bool keyboard = false;
  for (const reportlink::Capabilities& collection : summary.collections) {
    if (collection.usagePage == reportlink::kVendorUsagePage && collection.usage == reportlink::kVendorUsage) {
      update = true;
    }
    if (collection.usagePage == kGenericDesktopPage &&
        (collection.usage == kKeyboardUsage || collection.usage == kKeypadUsage)) {
      keyboard = true;
    }
  }
  if (keyboard) return Verdict::kKeyboard;
  return update ? Verdict::kUpdateCollection : Verdict::kNoUpdateCollection;
}

bool ReadDescriptorFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  // O_NONBLOCK: a FIFO or a device in the file's place cannot hang udev's
  // event; it is refused below.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  // The size a sysfs attribute shows is its largest, not its content's:
  // read to the end, one byte past the largest descriptor at most.
  std::uint8_t buffer[kMaxDescriptorSize + 1];
  std::size_t total = 0;
  while (total < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + total, sizeof buffer - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes->assign(buffer, buffer + total);
  return true;
}

bool DescriptorPathOf(const std::string& sysfsRoot, const std::string& devpath, std::string* path, std::string* error) {
  // udev's device paths name a folder under /sys/devices; nothing in one
  // leads elsewhere.
  bool valid = StartsWith(devpath, "/devices/");
  std::size_t start = 1;
  while (valid && start <= devpath.size()) {
    std::size_t end = devpath.find('/', start);
    if (end == std::string::npos) end = devpath.size();
    const std::string component = devpath.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") valid = false;
    start = end + 1;
  }
  if (!valid) {
    *error = "not a device path: '" + devpath + "'";
    return false;
  }
  // The node's "device" link leads to its HID device, in the same tree; a
  // link that leads out of it is not followed further.
  char root[PATH_MAX];
  char resolved[PATH_MAX];
  const std::string file = sysfsRoot + devpath + "/device/report_descriptor";
  if (::realpath(sysfsRoot.c_str(), root) == nullptr) {
    *error = sysfsRoot + ": " + std::strerror(errno);
    return false;
  }
  if (::realpath(file.c_str(), resolved) == nullptr) {
    *error = file + ": " + std::strerror(errno);
    return false;
  }
  const std::string rootPath = root;
  const std::string devices = (rootPath == "/" ? std::string() : rootPath) + "/devices/";
  if (!StartsWith(resolved, devices)) {
    *error = file + ": leads out of " + devices + " to " + resolved;
    return false;
  }
  *path = resolved;
  return true;
}

int RunProbe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string file;
  std::string sysfs = "/sys";
  std::string devpath;
  bool haveFile = false;
  bool haveSysfs = false;
  bool haveDevpath = false;
  bool usageError = false;
  for (const std::string& arg : args) {
    if (StartsWith(arg, "--file=") && !haveFile) {
      file = arg.substr(7);
      haveFile = true;
    } else if (StartsWith(arg, "--sysfs=") && !haveSysfs) {
      sysfs = arg.substr(8);
      haveSysfs = true;
    } else if (!StartsWith(arg, "-") && !haveDevpath) {
      devpath = arg;
      haveDevpath = true;
    } else {
      usageError = true;
    }
  }
  if (usageError || haveFile == haveDevpath || (haveFile && haveSysfs) || (haveFile && file.empty()) ||
      (haveSysfs && sysfs.empty())) {
    err << kUsage << '\n';
    return 2;
  }

  std::string error;
  std::string path = file;
  if (haveDevpath && !DescriptorPathOf(sysfs, devpath, &path, &error)) {
    err << "gleam-hid-probe: " << error << '\n';
    return 2;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadDescriptorFile(path, &bytes, &error)) {
    err << "gleam-hid-probe: " << error << '\n';
    return 2;
  }
  switch (JudgeReportDescriptor(bytes.data(), bytes.size())) {
    case Verdict::kUpdateCollection:
      out << "GLEAM_UPDATE_COLLECTION=1\n";
      out.flush();
      return out ? 0 : 2;
    case Verdict::kNoUpdateCollection:
      err << "gleam-hid-probe: " << path
          << ": no top-level firmware-update collection (usage page 0xFF01, usage 0x0002)\n";
      return 1;
    case Verdict::kKeyboard:
      err << "gleam-hid-probe: " << path << ": a keyboard or keypad collection: left to root\n";
      return 1;
    case Verdict::kMalformed: err << "gleam-hid-probe: " << path << ": malformed report descriptor\n"; return 2;
    case Verdict::kTooLarge:
      err << "gleam-hid-probe: " << path << ": report descriptor over " << kMaxDescriptorSize << " bytes\n";
      return 2;
  }
  return 2;
}

}  // namespace hidprobe
