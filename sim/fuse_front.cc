// Serves the emulated bus as a folder by turning kernel file system requests into calls on
// HidrawNodes. Mount hands `this` to libfuse as the session's user data, and the callbacks get it
// back from the request through Front. What must live from open to release travels in `file->fh`:
// a descriptor number for a node, a heap-allocated Listing for the folder. The calls go Mount,
// Run, Unmount, and Run answers requests on the calling thread, which matters because neither this
// class nor HidrawNodes takes a lock. NoteNodes, called from several callbacks, logs changes in
// presence.
#define FUSE_USE_VERSION 35
#include "sim/fuse_front.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

namespace sim {
namespace {

// Inode numbers: the root folder is FUSE_ROOT_ID (1); node N is N + 2.
constexpr fuse_ino_t kFirstNodeInode = FUSE_ROOT_ID + 1;

fuse_ino_t InodeOf(int number) { return kFirstNodeInode + static_cast<fuse_ino_t>(number); }

// The inverse of InodeOf: inode 6 gives node 4. The first test must come before the subtraction,
// which is unsigned and would wrap for inode 0 or the root. The second keeps the result within a
// positive int. `number` is left alone on failure.
bool NodeOfInode(fuse_ino_t inode, int* number) {
  if (inode < kFirstNodeInode || inode - kFirstNodeInode > 0x7FFFFFFF) return false;
  *number = static_cast<int>(inode - kFirstNodeInode);
  return true;
}

// The cast is valid because Mount passes a FuseFront pointer as the session's user data. Passing
// any other type there would break every callback that uses this.
FuseFront& Front(fuse_req_t request) { return *static_cast<FuseFront*>(fuse_req_userdata(request)); }

struct stat FolderAttributes() {
  struct stat st {};
  st.st_ino = FUSE_ROOT_ID;
  st.st_mode = S_IFDIR | 0755;
  st.st_nlink = 2;
  st.st_uid = getuid();
  st.st_gid = getgid();
  return st;
}

// A hidraw node as a regular file of size 0: readable and writable by its
// owner, like the character devices of /dev.
struct stat NodeAttributes(int number) {
  struct stat st {};
  st.st_ino = InodeOf(number);
  st.st_mode = S_IFREG | 0600;
  st.st_nlink = 1;
  st.st_uid = getuid();
  st.st_gid = getgid();
  return st;
}

void OnInit(void*, fuse_conn_info* connection) {
  // Requests are answered one at a time; nothing is read or written as data.
  connection->want &= ~static_cast<unsigned>(FUSE_CAP_ASYNC_READ);
}

// The three tests run left to right: `number` is only meaningful once the name has parsed, so the
// presence test must stay last. A node that has left the bus is answered like a name that never
// existed.
void OnLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  FuseFront& front = Front(request);
  int number = 0;
  if (parent != FUSE_ROOT_ID || !HidrawNodes::ParseNodeName(name, &number) || !front.nodes().IsPresent(number)) {
    front.NoteNodes();
    fuse_reply_err(request, ENOENT);
    return;
  }
  front.NoteNodes();
  fuse_entry_param entry{};
  entry.ino = InodeOf(number);
  entry.attr = NodeAttributes(number);
  // Never cached: presence changes while the touchpad re-enumerates.
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  fuse_reply_entry(request, &entry);
}

// Inode numbers are computed from node numbers and nothing is allocated per inode, so the kernel's
// lookup counts need no tracking. A forget has no answer; fuse_reply_none only frees the request.
void OnForget(fuse_req_t request, fuse_ino_t, uint64_t) { fuse_reply_none(request); }

void OnGetattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  if (inode == FUSE_ROOT_ID) {
    const struct stat st = FolderAttributes();
    fuse_reply_attr(request, &st, 0);
    return;
  }
  int number = 0;
  // The kernel may still hold an inode from an earlier lookup, so presence is checked again here
  // instead of relying on that lookup.
  if (!NodeOfInode(inode, &number) || !Front(request).nodes().IsPresent(number)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat st = NodeAttributes(number);
  fuse_reply_attr(request, &st, 0);
}

// A listing is taken when the folder is opened and served from there, so that
// reading it in several requests gives one consistent picture.
struct Listing {
  struct Entry {
    std::string name;
    fuse_ino_t inode;
    mode_t mode;
  };
  std::vector<Entry> entries;
};

// The Listing is owned through `file->fh` from a successful reply until OnReleasedir deletes it.
// OnReaddir depends on it staying unchanged in between, because its offsets are positions in
// `entries`.
void OnOpendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  if (inode != FUSE_ROOT_ID) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  FuseFront& front = Front(request);
  auto* listing = new Listing;
  listing->entries.push_back({".", FUSE_ROOT_ID, S_IFDIR});
  listing->entries.push_back({"..", FUSE_ROOT_ID, S_IFDIR});
  std::vector<int> numbers = front.nodes().PresentNodes();
  // An ascending sort over reverse iterators leaves the vector descending: {1, 4} becomes {4, 1}.
  std::sort(numbers.rbegin(), numbers.rend());  // descending, see the header
  for (int number : numbers) listing->entries.push_back({HidrawNodes::NodeName(number), InodeOf(number), S_IFREG});
  front.NoteNodes();
  file->fh = reinterpret_cast<std::uint64_t>(listing);
  // When the reply cannot be delivered, the open did not happen and no releasedir will follow, so
  // the listing has to be freed here.
  if (fuse_reply_open(request, file) != 0) delete listing;
}

// `offset` is the index of the first entry to send. With nodes 1 and 4 the entries are ".", "..",
// hidraw4, hidraw1, so a request resuming after ".." comes with offset 2 and starts at hidraw4. An
// offset at or past the end sends zero bytes, which tells the kernel that the folder is finished.
void OnReaddir(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* file) {
  const auto* listing = reinterpret_cast<const Listing*>(file->fh);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (std::size_t i = offset < 0 ? 0 : static_cast<std::size_t>(offset); i < listing->entries.size(); ++i) {
    const Listing::Entry& entry = listing->entries[i];
    struct stat st {};
    st.st_ino = entry.inode;
    st.st_mode = entry.mode;
    // The offset of an entry is the position of the one after it.
    const std::size_t need = fuse_add_direntry(request, buffer.data() + used, size - used, entry.name.c_str(), &st,
                                               static_cast<off_t>(i + 1));
    // fuse_add_direntry returns the space an entry needs even when it does not fit, and then
    // writes nothing. Such an entry must not be counted in `used`; the next request starts with
    // it.
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void OnReleasedir(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
  delete reinterpret_cast<Listing*>(file->fh);
  // An error reply with code 0 is how libfuse reports plain success.
  fuse_reply_err(request, 0);
}

// Every failure of HidrawNodes::Open becomes ENODEV here, including its -ENOENT for an absent
// node. On success the new descriptor number goes into `file->fh`, where OnIoctl and OnRelease
// find it.
void OnOpen(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  if (inode == FUSE_ROOT_ID) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  FuseFront& front = Front(request);
  int number = 0;
  std::uint64_t descriptor = 0;
  // A node that left the bus between lookup and open is a device that is gone.
  if (!NodeOfInode(inode, &number) || front.nodes().Open(number, &descriptor) != 0) {
    fuse_reply_err(request, ENODEV);
    return;
  }
  file->fh = descriptor;
  file->direct_io = 1;
  file->keep_cache = 0;
  file->nonseekable = 1;
  if (front.verbose()) *front.verbose() << "touchpad-sim: " << HidrawNodes::NodeName(number) << " opened" << std::endl;
  // As in OnOpendir, a failed reply means that no release will come, so the descriptor is given
  // back now. Otherwise its entry would stay in the map of open nodes.
  if (fuse_reply_open(request, file) != 0) front.nodes().Release(descriptor);
}

// Runs once for each successful open, when the last reference to it is closed, and not for each
// close of a duplicated descriptor. It works the same whether or not the device is still on the
// bus.
void OnRelease(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  FuseFront& front = Front(request);
  front.nodes().Release(file->fh);
  int number = 0;
  if (front.verbose() && NodeOfInode(inode, &number)) {
    *front.verbose() << "touchpad-sim: " << HidrawNodes::NodeName(number) << " closed" << std::endl;
  }
  fuse_reply_err(request, 0);
}

void OnIoctl(fuse_req_t request, fuse_ino_t, unsigned int command, void*, fuse_file_info* file, unsigned flags,
             const void* in, size_t inLength, size_t outCapacity) {
  // For a folder `file->fh` is a Listing pointer, not a descriptor number, so this test must come
  // before the handle reaches HidrawNodes.
  if (flags & FUSE_IOCTL_DIR) {
    fuse_reply_err(request, ENOTTY);
    return;
  }
  FuseFront& front = Front(request);
  std::vector<std::uint8_t> out;
  const long result = front.nodes().Ioctl(file->fh, command, in, inLength, &out);
  if (result < 0) {
    // HidrawNodes returns negative errno values while libfuse wants them positive: -ENODEV goes
    // out as ENODEV.
    fuse_reply_err(request, static_cast<int>(-result));
    front.NoteNodes();
    return;
  }
  // The result and the data are separate: setting a feature returns a byte count with an empty
  // `out`. The data is cut to `outCapacity`, the room the caller's command left for it.
  fuse_reply_ioctl(request, static_cast<int>(result), out.empty() ? nullptr : out.data(),
                   std::min(out.size(), outCapacity));
  // A feature report can make the device leave the bus, as the bootloader command does, so
  // presence is compared again once the client has its answer.
  front.NoteNodes();
}

// The table is built once, on first use. Requests with no entry here, such as read and write, are
// left to libfuse's own handling.
const fuse_lowlevel_ops& Operations() {
  static const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = OnInit;
    ops.lookup = OnLookup;
    ops.forget = OnForget;
    ops.getattr = OnGetattr;
    ops.opendir = OnOpendir;
    ops.readdir = OnReaddir;
    ops.releasedir = OnReleasedir;
    ops.open = OnOpen;
    ops.release = OnRelease;
    ops.ioctl = OnIoctl;
    return ops;
  }();
  return operations;
}

}  // namespace

bool HaveFusermount3() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is <= so that an empty entry after a trailing colon is still tried. For "/usr/bin:"
  // (size 9) the second round has start 9 and colon 9, which gives "./fusermount3"; start then
  // becomes 10 and the loop ends.
  while (start <= folders.size()) {
    std::size_t colon = folders.find(':', start);
    if (colon == std::string::npos) colon = folders.size();
    // An empty entry is the current folder. Built by appending: GCC 12 at -O3
    // reports a false -Wrestrict in assigning or prefixing a std::string.
    std::string candidate = colon > start ? folders.substr(start, colon - start) : std::string(1, '.');
    candidate += "/fusermount3";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

FuseFront::FuseFront(HidrawNodes& nodes, std::ostream* verbose) : nodes_(nodes), verbose_(verbose) {}

FuseFront::~FuseFront() { Unmount(); }

// Sets up in the order session, signal handlers, mount. A failing step undoes the earlier ones in
// reverse and leaves `session_` null, so that Run and Unmount then see nothing to work on.
bool FuseFront::Mount(const std::string& folder, bool autoUnmount, std::string* error) {
  std::vector<std::string> arguments = {
      "touchpad-sim", "-o",
      std::string("fsname=touchpad-sim,subtype=touchpad-sim") + (autoUnmount ? ",auto_unmount" : "")};
  std::vector<char*> argv;
  // These pointers refer to the strings inside `arguments`, which must therefore not be changed or
  // resized until fuse_session_new has parsed them.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  session_ = fuse_session_new(&args, &Operations(), sizeof(fuse_lowlevel_ops), this);
  // Frees only what libfuse allocated if it replaced the argument list while parsing; the strings
  // above still belong to `arguments`.
  fuse_opt_free_args(&args);
  if (session_ == nullptr) {
    *error = "cannot set up the FUSE session";
    return false;
  }
  if (fuse_set_signal_handlers(session_) != 0) {
    *error = "cannot install the signal handlers";
    fuse_session_destroy(session_);
    session_ = nullptr;
    return false;
  }
  signalsInstalled_ = true;
  if (fuse_session_mount(session_, folder.c_str()) != 0) {
    *error = "cannot mount a FUSE file system at " + folder;
    fuse_remove_signal_handlers(session_);
    signalsInstalled_ = false;
    fuse_session_destroy(session_);
    session_ = nullptr;
    return false;
  }
  mounted_ = true;
  if (verbose_) *verbose_ << "touchpad-sim: mounted at " << folder << std::endl;
  NoteNodes();
  return true;
}

// Being stopped by a signal counts as a normal end: SIGINT makes the loop return 2 and Run return
// 0. The file system is not unmounted here; that is left to Unmount.
int FuseFront::Run() {
  if (session_ == nullptr) return -EINVAL;
  const int result = fuse_session_loop(session_);
  // A positive result is the signal that ended the loop.
  if (verbose_ && result > 0) *verbose_ << "touchpad-sim: stopping on signal " << result << std::endl;
  return result > 0 ? 0 : result;
}

// Takes down what Mount set up, in reverse. The handlers refer to the session, so they go before
// it is destroyed. Setting `session_` to null makes a second call, such as the destructor's,
// return at once.
void FuseFront::Unmount() {
  if (session_ == nullptr) return;
  if (mounted_) {
    fuse_session_unmount(session_);
    mounted_ = false;
    if (verbose_) *verbose_ << "touchpad-sim: unmounted" << std::endl;
  }
  if (signalsInstalled_) {
    fuse_remove_signal_handlers(session_);
    signalsInstalled_ = false;
  }
  fuse_session_destroy(session_);
  session_ = nullptr;
}

// Compares the present nodes, joined into one string, with the string last printed. Nodes 1 and 4
// give " hidraw1 hidraw4"; when 4 leaves, " hidraw1" differs and is printed. The first call prints
// even on an empty bus, because " (none)" differs from the initially empty `lastNodes_`.
void FuseFront::NoteNodes() {
  if (verbose_ == nullptr) return;
  std::string names;
  for (int number : nodes_.PresentNodes()) {
    names += ' ';
    names += HidrawNodes::NodeName(number);
  }
  if (names.empty()) names = " (none)";
  if (names != lastNodes_) {
    *verbose_ << "touchpad-sim: nodes" << names << std::endl;
    lastNodes_ = names;
  }
}

}  // namespace sim
