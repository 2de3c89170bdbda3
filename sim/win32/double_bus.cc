// The emulated bus inside the HID double: set-up from touchpad-sim's command
// line, the device files of the present interfaces, the lookup of handles,
// the counters, and the files written at the end.
#include "sim/win32/double_bus.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"
#include "sim/build_bus.h"
#include "sim/hid_bus.h"
#include "sim/touchpad.h"
#include "sim/touchpad_sim_options.h"
#include "sim/win32/touchpad_double.h"

namespace touchpad_double {
namespace {

// Lets ordinary Win32 file handles stand for emulated HID collections. Bus::Sync keeps one small
// file on disk per present collection, and Resolve goes from a handle's final path name back to
// the device behind it. The queries on Bus call Sync first, so they answer for the devices present
// at that moment. The exported functions at the end take one process-wide lock and work on a
// single Bus, started explicitly or, on first need, from the environment. Stop has to run for the
// state, flash and log outputs to be finished and the device files removed.
constexpr const char* kHidInterfaceClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Folds only A to Z, whatever the locale; other bytes pass unchanged. Keys and paths both go
// through here, so they compare equal byte for byte.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Blanks separate arguments; double quotes group blanks into one.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // Set on the quote itself, so that "" yields an empty argument instead of nothing.
      inArg = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

// The final path name of an open handle, lower case; "" when it has none.
std::string FinalPath(HANDLE handle) {
  char buffer[2048];
  const DWORD n = GetFinalPathNameByHandleA(handle, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On a short buffer the call returns the size it needs, not an error, so both 0 and a too large
  // result count as no name.
  if (n == 0 || n >= sizeof buffer) return std::string();
  return Lower(buffer);
}

struct DeviceFile {
  std::string name;  // as created
  int node = 0;
  std::uint64_t instance = 0;
  // Zero-based index into the device's Collections(); the &col part of the name counts from one.
  std::size_t collection = 0;
  // True when the last Sync saw the interface. An entry with false can linger while its file
  // resists deletion, so lookups must test this as well as finding the key.
  bool current = false;
};

class Bus {
 public:
  bool Start(const std::string& commandLine, bool ownFolder, std::string* error);
  bool Stop(std::string* error);
  bool started() const { return built_.bus != nullptr; }

  std::vector<std::string> PresentPaths();
  DWORD Resolve(HANDLE handle, Interface* out);
  DWORD OpenInterfaces();
  void Advance(std::uint64_t ms) {
    if (built_.manualClock) built_.manualClock->Advance(ms);
  }

  // Left alone by Stop, so a test can still read them afterwards; a successful
  // TouchpadDouble_Start clears them.
  std::map<std::string, LONG> counters;

 private:
  void Sync();
  std::string PathOf(const std::string& name) const { return folder_ + "\\" + name; }

  sim::SimBus built_;
  sim::TouchpadSimOptions options_;
  std::string folder_;       // as given, without a trailing separator
  // Handles are compared with this and not with folder_, which may be relative or spelled
  // differently from what the system reports for an open file.
  std::string folderFinal_;  // its final path name, lower case
  bool ownFolder_ = false;
  // Device files by lower-case name; the present interfaces in bus order.
  std::map<std::string, DeviceFile> files_;
  // Holds keys of files_, rebuilt by each Sync; the map itself sorts by name and would lose the
  // bus order.
  std::vector<std::string> order_;
};

bool Bus::Start(const std::string& commandLine, bool ownFolder, std::string* error) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  bool virtualClock = false;
  // This switch is taken out here, before the shared option parser sees the arguments.
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--virtual-clock") {
      virtualClock = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  sim::TouchpadSimOptions options;
  if (!sim::ParseTouchpadSimOptions(args, &options, error)) return false;
  if (options.help) {
    *error = "--help: see touchpad-sim --help; the folder is the device folder";
    return false;
  }
  folder_ = options.mountDir;
  while (folder_.size() > 3 && (folder_.back() == '\\' || folder_.back() == '/')) folder_.pop_back();
  // The result is not looked at because the folder may already exist; opening it next shows
  // whether the path can be used.
  CreateDirectoryA(folder_.c_str(), nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a directory. Access 0 is enough to ask
  // for its name.
  HANDLE dir = CreateFileA(folder_.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    *error = folder_ + " is not a folder";
    return false;
  }
  folderFinal_ = FinalPath(dir);
  CloseHandle(dir);
  if (folderFinal_.empty()) {
    *error = "cannot find the final path of " + folder_;
    return false;
  }
  // Device files an earlier process left behind.
  WIN32_FIND_DATAA found;
  // The pattern matches the prefix Sync gives its names, so other files in the folder stay.
  HANDLE search = FindFirstFileA(PathOf("hid#*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileA(PathOf(found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }

  // A capture is served by touchpad-sim alone: the doubles serve the
  // emulated touchpad whatever --replay says.
  options.replayPath.clear();
  sim::BusSetup setup;
  setup.realClock = &platform::SystemClock();
  setup.manualClock = virtualClock;
  if (!sim::BuildBus(options, setup, &built_, error)) return false;
  options_ = options;
  ownFolder_ = ownFolder;
  // Makes the device files at once, so they can be opened by path before any query has been made.
  Sync();
  return true;
}

// Carries on after a failure so that the remaining outputs and the clean-up still happen. The
// first failure's text is the one reported. Without a bus it does nothing and succeeds.
bool Bus::Stop(std::string* error) {
  if (!built_.bus) return true;
  sim::Touchpad* touchpad = built_.touchpad;
  bool ok = true;
  if (!options_.statePath.empty() && !touchpad->SaveState(options_.statePath, error)) ok = false;
  std::string why;
  if (!options_.flashOutPath.empty() && !touchpad->WriteFlashHex(options_.flashOutPath, &why)) {
    if (ok) *error = why;
    ok = false;
  }
  // The touchpad must let go of the log before the stream is closed below.
  touchpad->SetExchangeLog(nullptr);
  if (built_.log) {
    // Closed before the test, because buffered text may fail to be written only at this point.
    built_.log->close();
    if (!*built_.log && ok) {
      *error = "cannot write the log file " + options_.logPath;
      ok = false;
    }
  }
  // Goes before RemoveDirectory, which removes only an empty folder.
  for (const auto& [key, file] : files_) DeleteFileA(PathOf(file.name).c_str());
  if (ownFolder_) RemoveDirectoryA(folder_.c_str());
  files_.clear();
  order_.clear();
  built_.Clear();
  return ok;
}

// Works as mark and sweep: clears every current flag, sets it again for each collection found on
// the bus, making missing files on the way, then drops the entries left unmarked.
void Bus::Sync() {
  if (!built_.bus) return;
  for (auto& [key, file] : files_) file.current = false;
  order_.clear();
  for (const sim::HidBus::Node& node : built_.bus->PresentNodes()) {
    sim::HidDevice* device = node.device;
    const std::vector<sim::CollectionInfo> collections = device->Collections();
    for (std::size_t i = 0; i < collections.size(); ++i) {
      char name[160];
      char collection[16] = "";
      // Only a device with several collections gets the suffix: one with two yields &col01 and
      // &col02, one with a single collection yields none.
      if (collections.size() > 1) std::snprintf(collection, sizeof collection, "&col%02u", unsigned(i + 1));
      // Vendor 0x1234, product 0xAB, node 2 and instance 5 give hid#vid_1234&pid_00AB#2&5# and
      // then the class. As the instance is part of the name, a device with another instance at the
      // same node gets a new file, and handles to the old one do not reach it.
      std::snprintf(name, sizeof name, "hid#vid_%04X&pid_%04X%s#%d&%llu#%s", device->VendorId(), device->ProductId(),
                    collection, node.number, static_cast<unsigned long long>(device->Instance()), kHidInterfaceClass);
      const std::string key = Lower(name);
      auto it = files_.find(key);
      if (it == files_.end()) {
        HANDLE file = CreateFileA(PathOf(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;  // not listed until it can be made
        static const char kText[] = "a HID collection of the emulated touchpad's bus\r\n";
        DWORD written = 0;
        WriteFile(file, kText, sizeof kText - 1, &written, nullptr);
        CloseHandle(file);
        it = files_.emplace(key, DeviceFile{name, node.number, device->Instance(), i, false}).first;
      }
      it->second.current = true;
      order_.push_back(key);
    }
  }
  // Files of interfaces that have gone are removed. A handle opened with
  // access 0 does not keep its file from being deleted; its final path name
  // then names a file the lookup no longer knows (the device is gone). A
  // file that cannot be removed yet is tried again at the next call.
  for (auto it = files_.begin(); it != files_.end();) {
    // A file that is already missing counts as deleted; otherwise its entry would be kept and
    // retried for ever.
    if (!it->second.current &&
        (DeleteFileA(PathOf(it->second.name).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)) {
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> Bus::PresentPaths() {
  Sync();
  std::vector<std::string> paths;
  for (const std::string& key : order_) paths.push_back(PathOf(files_.at(key).name));
  return paths;
}

// Returns 0 and fills out on success; on failure out is untouched. The codes tell apart a handle
// without a path name, a handle to something outside the device folder, and a handle whose
// interface has gone.
DWORD Bus::Resolve(HANDLE handle, Interface* out) {
  const std::string path = FinalPath(handle);
  if (path.empty()) return ERROR_INVALID_HANDLE;
  const std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || path.substr(0, slash) != folderFinal_) return ERROR_INVALID_FUNCTION;
  // Comes after the folder test, so handles to unrelated files do not cause a refresh.
  Sync();
  const auto it = files_.find(path.substr(slash + 1));
  if (it == files_.end() || !it->second.current) return ERROR_DEVICE_NOT_CONNECTED;
  sim::HidDevice* device = built_.bus->DeviceAt(it->second.node);
  if (device == nullptr) return ERROR_DEVICE_NOT_CONNECTED;
  const std::vector<sim::CollectionInfo> collections = device->Collections();
  // The list is fetched afresh from the device, so the stored index is checked before use.
  if (it->second.collection >= collections.size()) return ERROR_DEVICE_NOT_CONNECTED;
  out->node = it->second.node;
  out->instance = it->second.instance;
  out->collection = it->second.collection;
  out->info = collections[it->second.collection];
  out->device = device;
  return 0;
}

DWORD Bus::OpenInterfaces() {
  Sync();
  // Handles opened with access 0 take no part in sharing checks, so the
  // files cannot tell; the process's own handles are looked at instead (the
  // low handle values, where a test's few handles are).
  std::set<std::string> held;
  // Handle values are multiples of four; this tries 4 to 0x3FFC, 4095 candidates.
  for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    const std::string path = FinalPath(handle);
    const std::size_t slash = path.find_last_of('\\');
    // A handle that is not a file has an empty path, finds no separator and is skipped here too.
    if (slash == std::string::npos || path.substr(0, slash) != folderFinal_) continue;
    const auto it = files_.find(path.substr(slash + 1));
    if (it != files_.end() && it->second.current) held.insert(it->first);
  }
  return static_cast<DWORD>(held.size());
}

// Never destroyed: the doubles are used until the very end of the process.
Bus& TheBus() {
  static Bus* const bus = new Bus;
  return *bus;
}

// Allows one automatic start per process. A failed one is not repeated, and an explicit
// TouchpadDouble_Start sets it as well, so after a later Stop the bus stays down until started
// explicitly.
bool triedEnvironment = false;

// Cuts the text to fit and always ends it with a null; a null buffer or size 0 is ignored.
void CopyError(const std::string& text, char* error, DWORD size) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s", text.c_str());
}

}  // namespace

// Recursive, so a thread already holding it can call an exported function that locks again.
std::recursive_mutex& Lock() {
  static std::recursive_mutex* const lock = new std::recursive_mutex;
  return *lock;
}

// Takes no lock itself, and neither does Resolve below; the exported functions hold Lock() around
// the call.
void EnsureStarted() {
  if (TheBus().started() || triedEnvironment) return;
  triedEnvironment = true;
  char value[32768];
  const DWORD n = GetEnvironmentVariableA("TOUCHPAD_DOUBLE", value, sizeof value);
  std::string commandLine;
  bool ownFolder = false;
  // n is 0 for an unset or empty variable and at least the buffer size for one too long; both fall
  // back to a folder of the process's own.
  if (n > 0 && n < sizeof value) {
    commandLine = value;
  } else {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    // The process id keeps processes running side by side apart, as in touchpad-double-4321. The
    // quotes hold a temporary path with blanks together in SplitCommandLine.
    commandLine = "\"" + std::string(temp) + "touchpad-double-" + std::to_string(GetCurrentProcessId()) + "\"";
    ownFolder = true;
  }
  std::string error;
  // There is no caller to hand the text to, so it goes to stderr; later calls find the bus not
  // started.
  if (!TheBus().Start(commandLine, ownFolder, &error)) {
    std::fprintf(stderr, "touchpad double: %s\n", error.c_str());
    std::fflush(stderr);
  }
}

// Without a bus the answer is the same as for a handle outside the device folder.
DWORD Resolve(HANDLE handle, Interface* out) {
  EnsureStarted();
  if (!TheBus().started()) return ERROR_INVALID_FUNCTION;
  return TheBus().Resolve(handle, out);
}

void StopAtProcessEnd() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string error;
  if (!TheBus().Stop(&error)) {
    std::fprintf(stderr, "touchpad double: %s\n", error.c_str());
    std::fflush(stderr);
  }
}

}  // namespace touchpad_double

using touchpad_double::Lock;
using touchpad_double::TheBus;

TOUCHPAD_DOUBLE_API BOOL TouchpadDouble_Start(const char* commandLine, char* error, DWORD errorSize) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string why;
  // Ends any earlier run first, writing its outputs; a failure there does not prevent the new
  // start.
  TheBus().Stop(&why);
  touchpad_double::triedEnvironment = true;
  if (!TheBus().Start(commandLine != nullptr ? commandLine : "", false, &why)) {
    touchpad_double::CopyError(why, error, errorSize);
    return FALSE;
  }
  TheBus().counters.clear();
  return TRUE;
}

TOUCHPAD_DOUBLE_API BOOL TouchpadDouble_Stop(char* error, DWORD errorSize) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  std::string why;
  if (!TheBus().Stop(&why)) {
    touchpad_double::CopyError(why, error, errorSize);
    return FALSE;
  }
  return TRUE;
}

// Has no effect unless the bus was built with a manual clock, and does not start the bus by
// itself.
TOUCHPAD_DOUBLE_API void TouchpadDouble_AdvanceMs(DWORD ms) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  TheBus().Advance(ms);
}

// Gives the paths as null-terminated strings with one more null at the end, and returns the bytes
// needed. Two paths of 60 characters need 61 + 61 + 1 = 123; no interfaces need 1. A null or too
// small buffer is left untouched, so a first call can ask for the size.
TOUCHPAD_DOUBLE_API DWORD TouchpadDouble_Interfaces(char* buffer, DWORD size) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  touchpad_double::EnsureStarted();
  std::string list;
  if (TheBus().started()) {
    for (const std::string& path : TheBus().PresentPaths()) {
      list += path;
      list += '\0';
    }
  }
  list += '\0';
  const DWORD needed = static_cast<DWORD>(list.size());
  if (buffer != nullptr && size >= needed) std::memcpy(buffer, list.data(), needed);
  return needed;
}

TOUCHPAD_DOUBLE_API void TouchpadDouble_Count(const char* name, LONG delta) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  TheBus().counters[name] += delta;
}

TOUCHPAD_DOUBLE_API LONG TouchpadDouble_Counter(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  // Uses find, so asking for an unknown name gives 0 without adding an entry.
  const auto it = TheBus().counters.find(name);
  return it == TheBus().counters.end() ? 0 : it->second;
}

TOUCHPAD_DOUBLE_API void TouchpadDouble_Refuse(const char* check, DWORD error) {
  {
    std::lock_guard<std::recursive_mutex> lock(Lock());
    TheBus().counters[std::string("refused:") + check] += 1;
  }
  // Set last, after the lock is released, so that neither the map's allocation nor the unlocking
  // can overwrite the error the caller is to see.
  SetLastError(error);
}

TOUCHPAD_DOUBLE_API DWORD TouchpadDouble_OpenInterfaces() {
  std::lock_guard<std::recursive_mutex> lock(Lock());
  touchpad_double::EnsureStarted();
  return TheBus().started() ? TheBus().OpenInterfaces() : 0;
}
