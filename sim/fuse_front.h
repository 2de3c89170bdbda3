// The FUSE front of touchpad-sim: a file system whose root folder holds one
// regular file hidrawN per present node of the emulated bus, answering the
// hidraw ioctls through HidrawNodes (libfuse 3, low-level interface, one
// thread, so the bus is never used by two requests at once).
//
// Nothing is cached by the kernel (entry and attribute time-outs are 0), so
// a node that leaves the bus is gone from the next lookup and listing, and a
// node that comes back is found at once. Listings give the nodes in
// descending order: like /dev, the folder promises no order, and a client
// that takes the listing's order instead of sorting by number is caught.
#pragma once

#include <iosfwd>
#include <string>

#include "sim/fuse_hidraw_nodes.h"

struct fuse_session;

namespace sim {

class FuseFront {
 public:
  // `verbose` (may be null) gets one line per mount step and per node that
  // appears or leaves as the clients see it.
  FuseFront(HidrawNodes& nodes, std::ostream* verbose);
  ~FuseFront();
  FuseFront(const FuseFront&) = delete;
  FuseFront& operator=(const FuseFront&) = delete;

  // Mounts at `folder` and installs handlers that end Run() on SIGINT,
  // SIGTERM and SIGHUP. `autoUnmount`: the mount goes away by itself when
  // this process dies (needs the fusermount3 helper). False, with `error`
  // set, when the mount fails.
  bool Mount(const std::string& folder, bool autoUnmount, std::string* error);
  // Serves requests until a signal arrives or the file system is unmounted
  // from outside. 0, or a negative errno when the loop failed.
  int Run();
  // Unmounts (once; also done by the destructor).
  void Unmount();

  HidrawNodes& nodes() { return nodes_; }
  std::ostream* verbose() { return verbose_; }
  // Tells the verbose stream when the set of present nodes has changed.
  void NoteNodes();

 private:
  HidrawNodes& nodes_;
  std::ostream* verbose_;
  fuse_session* session_ = nullptr;
  bool mounted_ = false;
  bool signalsInstalled_ = false;
  std::string lastNodes_;
};

// True when fusermount3 can be found on PATH (auto_unmount needs it).
bool HaveFusermount3();

}  // namespace sim
