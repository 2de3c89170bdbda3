// The run log file and the package inventory on POSIX systems. There is no
// registry: a per-machine value is a file whose folders mirror the key path
// under "registry/" in the state folder, and the right to set values is the
// right to write into the key's folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/files.h"
#include "platform/posix/outside_file.h"
#include "platform/records.h"
#include "platform/state_folder.h"

namespace platform {

namespace {

// The file that holds a key's default (unnamed) value inside the key's folder.
constexpr const char* kDefaultValueFile = "(default)";
constexpr const char* kDefaultStateFolder = "/var/lib/gleam";

class PosixRecords : public Records {
 public:
  PosixRecords(std::string workingFolder, std::string stateFolder)
      : workingFolder_(std::move(workingFolder)), stateFolder_(std::move(stateFolder)) {}

  char FolderSeparator() const override { return '/'; }
  bool IsLeadByte(unsigned char) const override { return false; }
  bool DisableFsRedirection(void**) override { return false; }
  void RevertFsRedirection(void*) override {}

  AppendResult Append(const std::string& path, const std::string& bytes) override {
    return AppendTellingWhy(path, bytes, nullptr);
  }

  // The log is a path the user names: a final link of their own (or
  // root's) is followed, another user's is not. O_NONBLOCK: a FIFO in the
  // log's place is refused at once instead of hanging the run before the
  // touchpad is touched, or after its update, when the package runner waits
  // for the exit status.
  AppendResult AppendTellingWhy(const std::string& path, const std::string& bytes, std::string* refusal) override {
    if (refusal != nullptr) refusal->clear();
    posix::OutsideFile file;
    ReadRefusal why = ReadRefusal::kNone;
    std::string words;
    if (!file.Open(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, posix::FinalLink::kFollowOwn, &why, &words, 0644)) {
      if (why == ReadRefusal::kNotRegularFile) {
        if (refusal != nullptr) *refusal = words;
        return AppendResult::kRefused;
      }
      // Only a missing folder (ENOENT) is one to create; a file in the
      // place of a folder (ENOTDIR, told in the same words as any use of
      // its code) is a failure like any other.
      return why == ReadRefusal::kMissing && words != std::strerror(ENOTDIR) ? AppendResult::kMissingFolder
                                                                             : AppendResult::kFailed;
    }
    const bool written = posix::WriteAll(file.fd(), bytes.data(), bytes.size());
    const bool closed = close(file.Release()) == 0;
    return written && closed ? AppendResult::kWritten : AppendResult::kFailed;
  }

  // Never writable by group or others, even under a umask of 000: anyone
  // who could write into a log folder could replace the log. The umask can
  // only take further bits away (077 gives 0700).
  bool CreateFolder(const std::string& path) override { return mkdir(path.c_str(), 0755) == 0; }

  bool ReadWholeFile(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data) override {
    data->clear();
    const std::string path = workingFolder_.empty() ? name : workingFolder_ + "/" + name;
    // The one way of opening a file from outside: O_NONBLOCK, for a FIFO in
    // the file's place must not hang the run (the touchpad has been
    // flashed, and the package runner waits for the exit status); no final
    // symbolic link, whoever made it (the file lies in the working folder,
    // it is no path the user names); only what the descriptor shows to be a
    // regular file is read. Anything else counts as missing.
    posix::OutsideFile file;
    if (!file.Open(AT_FDCWD, path, O_RDONLY, posix::FinalLink::kRefuse, nullptr, nullptr)) return false;
    const struct stat& st = file.stat();
    if (st.st_size <= 0) return true;  // no size: nothing is read
    // A file larger than the caller takes is refused from its size: none
    // of it is read, nor memory asked for it.
    const auto fileSize = static_cast<unsigned long long>(st.st_size);
    if (fileSize > maxBytes || fileSize > std::numeric_limits<std::uint32_t>::max()) return false;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    try {
      data->resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    // One read of the whole file; a short read keeps what arrived.
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = read(file.fd(), data->data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    data->resize(done);
    return true;
  }

  MachineValueResult SetMachineDefaultValue(const std::string& keyPath, const std::string& text) override {
    const std::string key = KeyFolder(keyPath);
    // Creating the key is creating its folders; opening it to set values
    // needs the right to write into it.
    // The folders are made as the state folder is: through each parent,
    // never through a link, their modes set on what was opened.
    if (!CreateReadableMachineFolder(key) || access(key.c_str(), W_OK | X_OK) != 0) {
      return MachineValueResult::kKeyFailed;
    }
    // Written atomically: a temporary file beside the value, flushed to
    // disk, then renamed over it, so a reader sees the old or the new value.
    std::string temp = key + "/." + kDefaultValueFile + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return MachineValueResult::kValueFailed;
    // The text and its terminating zero, written without a copy of the text.
    bool ok = fchmod(fd, 0644) == 0 && posix::WriteAll(fd, text.data(), text.size()) && posix::WriteAll(fd, "", 1) &&
              fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    const std::string target = key + "/" + kDefaultValueFile;
    if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
      unlink(temp.c_str());
      return MachineValueResult::kValueFailed;
    }
    return MachineValueResult::kStored;
  }

  bool ReadMachineDefaultValue(const std::string& keyPath, std::string* bytes) override {
    const std::string target = KeyFolder(keyPath) + "/" + kDefaultValueFile;
    std::FILE* f = std::fopen(target.c_str(), "rb");
    if (f == nullptr) return false;
    bytes->clear();
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
  }

 private:
  // The folder of `keyPath` ('\\'-separated) under registry/ in the state
  // folder, which is looked up anew for every value.
  std::string KeyFolder(const std::string& keyPath) const {
    std::string state = stateFolder_;
    if (state.empty()) {
      const char* named = std::getenv("GLEAM_STATE_DIR");
      state = named != nullptr && *named != '\0' ? named : kDefaultStateFolder;
    }
    std::string folder = state + "/registry";
    std::string part;
    for (std::size_t i = 0; i <= keyPath.size(); ++i) {
      if (i == keyPath.size() || keyPath[i] == '\\') {
        // Empty parts and "." or ".." never leave the registry folder.
        if (!part.empty() && part != "." && part != "..") folder += "/" + part;
        part.clear();
      } else {
        part += keyPath[i];
      }
    }
    return folder;
  }

  std::string workingFolder_;
  std::string stateFolder_;
};

}  // namespace

std::unique_ptr<Records> CreateSystemRecords(const std::string& workingFolder, const std::string& stateFolder) {
  return std::make_unique<PosixRecords>(workingFolder, stateFolder);
}

std::string OwnCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    const std::string arg = argv[i];
    if (arg.empty() || arg.find(' ') != std::string::npos || arg.find('\t') != std::string::npos) {
      line += '"' + arg + '"';
    } else {
      line += arg;
    }
  }
  return line;
}

}  // namespace platform
