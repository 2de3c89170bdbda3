// gleam-hid-probe judges a hidraw node by its report descriptor: the
// emulated touchpad's descriptor is given to the seat; its decoys', a
// keyboard's, a keyboard beside the update collection, an update collection
// that is not a top-level application collection, and descriptors that are
// cut short, unbalanced or too large are not. The descriptor is read from a
// file, or from sysfs by udev's device path of the node.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "dist/hid_probe/hid_probe.h"
#include "platform/fake/temp_folder.h"
#include "sim/hid_bus.h"
#include "sim/report_descriptor.h"
#include "tests/support/child_process.h"

namespace hidprobe {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kGranted[] = "GLEAM_UPDATE_COLLECTION=1\n";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Touchpad() { return sim::TouchpadReportDescriptor(true).bytes; }

// The touchpad's firmware-update collection alone: what its descriptor has
// after the collections it shares with the decoy that lacks it.
Bytes UpdateCollection() {
  const Bytes with = Touchpad();
  const Bytes without = sim::TouchpadReportDescriptor(false).bytes;
  EXPECT_TRUE(with.size() > without.size() && std::equal(without.begin(), without.end(), with.begin()));
  return Bytes(with.begin() + static_cast<std::ptrdiff_t>(without.size()), with.end());
}

Bytes Decoy(const sim::DecoySettings& settings) { return sim::DecoyDevice(settings).ReportDescriptor(); }

// A boot keyboard (modifiers, LEDs, six key codes), with report ID 4 for a
// device that has other collections too.
Bytes Keyboard(bool reportId) {
  Bytes out = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01};   // Generic Desktop, Keyboard, Collection (Application)
  if (reportId) out.insert(out.end(), {0x85, 0x04});  // Report ID (4)
  const Bytes body = {
      0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,              // Keyboard page, the modifiers
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,  // one bit each
      0x81, 0x02,                                      // Input (Data, Variable, Absolute)
      0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              // a reserved byte
      0x05, 0x08, 0x19, 0x01, 0x29, 0x05,              // LED page: five LEDs
      0x95, 0x05, 0x75, 0x01, 0x91, 0x02,              // Output (Data, Variable, Absolute)
      0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              // Output padding
      0x05, 0x07, 0x19, 0x00, 0x29, 0x65,              // Keyboard page: six key codes
      0x15, 0x00, 0x25, 0x65, 0x95, 0x06, 0x75, 0x08,  //
      0x81, 0x00,                                      // Input (Data, Array)
      0xC0,                                            // End Collection
  };
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Long items (skipped by every parser) after `bytes`, up to `size` bytes.
Bytes PaddedTo(Bytes bytes, std::size_t size) {
  while (bytes.size() < size) {
    const std::size_t remaining = size - bytes.size();
    EXPECT_GE(remaining, 3u);
    std::size_t data = remaining <= 258 ? remaining - 3 : 255;
    if (remaining > 258 && remaining - 258 < 3) data = 250;  // leave room for one more item
    bytes.insert(bytes.end(), {0xFE, static_cast<std::uint8_t>(data), 0x10});
    bytes.insert(bytes.end(), data, 0xA1);  // Collection prefixes, were they parsed as items
  }
  return bytes;
}

struct Case {
  const char* name;
  Bytes bytes;
  Verdict verdict;
};

std::vector<Case> Cases() {
  const Bytes update = UpdateCollection();
  // The update collection without its Usage Page and Usage items.
  const Bytes updateBody(update.begin() + 5, update.end());
  EXPECT_EQ(Bytes(update.begin(), update.begin() + 5), (Bytes{0x06, 0x01, 0xFF, 0x09, 0x02}));
  const Bytes touchpad = Touchpad();
  const Bytes keyboard = Keyboard(true);
  return {
      {"touchpad", touchpad, Verdict::kUpdateCollection},
      {"decoy with the touchpad's IDs and no update collection",
       Decoy(sim::DecoySettings::SameIdsWithoutVendorCollection(0xFEED, 0xE000)), Verdict::kNoUpdateCollection},
      {"decoy mouse", Decoy(sim::DecoySettings::OtherIds(0x1234, 0x0001, false)), Verdict::kNoUpdateCollection},
      // The IDs are the rule's to match; the probe judges the descriptor.
      {"decoy of another vendor with the update collection", Decoy(sim::DecoySettings::OtherIds(0x1234, 0x0002, true)),
       Verdict::kUpdateCollection},
      {"keyboard", Keyboard(false), Verdict::kKeyboard},
      {"touchpad and keyboard in one descriptor", Concat({touchpad, keyboard}), Verdict::kKeyboard},
      {"keyboard before the update collection", Concat({keyboard, update}), Verdict::kKeyboard},
      {"keypad beside the update collection", Concat({update, {0x05, 0x01, 0x09, 0x07, 0xA1, 0x01, 0xC0}}),
       Verdict::kKeyboard},
      // 4-byte Usage: the usage page in its high half, whatever the Usage Page.
      {"keyboard by a 32-bit usage",
       Concat({update, {0x06, 0x01, 0xFF, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0}}), Verdict::kKeyboard},
      {"update collection by a 32-bit usage", Concat({{0x05, 0x01, 0x0B, 0x02, 0x00, 0x01, 0xFF}, updateBody}),
       Verdict::kUpdateCollection},
      {"usage page as a 4-byte item", Concat({{0x07, 0x01, 0xFF, 0x00, 0x00, 0x09, 0x02}, updateBody}),
       Verdict::kUpdateCollection},
      // Pop brings back the usage page pushed: the vendor page here...
      {"update collection after Push and Pop",
       Concat({{0x06, 0x01, 0xFF, 0xA4, 0x05, 0x01, 0xB4, 0x09, 0x02}, updateBody}), Verdict::kUpdateCollection},
      // ...and Generic Desktop here, which makes a keyboard of usage 6.
      {"keyboard after Push and Pop",
       Concat({touchpad, {0x05, 0x01, 0xA4, 0x06, 0x01, 0xFF, 0xB4, 0x09, 0x06, 0xA1, 0x01, 0xC0}}),
       Verdict::kKeyboard},
      // A long item's data are no items: a keyboard collection in them is none.
      {"long item holding keyboard bytes",
       Concat({touchpad, {0xFE, 0x07, 0x10, 0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0}}), Verdict::kUpdateCollection},
      // Only top-level application collections count.
      {"update collection inside the mouse collection", Concat({{0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, update, {0xC0}}),
       Verdict::kNoUpdateCollection},
      {"update collection inside a logical collection", Concat({{0x05, 0x01, 0x09, 0x02, 0xA1, 0x02}, update, {0xC0}}),
       Verdict::kNoUpdateCollection},
      {"update usage on a physical collection",
       Concat({{0x06, 0x01, 0xFF, 0x09, 0x02, 0xA1, 0x00}, Bytes(updateBody.begin() + 2, updateBody.end())}),
       Verdict::kNoUpdateCollection},
      {"empty", {}, Verdict::kNoUpdateCollection},
      {"cut before the last End Collection", Bytes(touchpad.begin(), touchpad.end() - 1), Verdict::kMalformed},
      // The descriptor ends Report Count (530) 0x96 0x12 0x02, Feature 0xB1 0x02,
      // End Collection 0xC0: cut after 0x12.
      {"cut inside an item", Bytes(touchpad.begin(), touchpad.end() - 4), Verdict::kMalformed},
      {"long item cut short", Concat({touchpad, {0xFE, 0x07, 0x10, 0x05, 0x01}}), Verdict::kMalformed},
      // The update collection is whole, but what follows it is not.
      {"keyboard cut short after the update collection",
       Concat({touchpad, Bytes(keyboard.begin(), keyboard.end() - 1)}), Verdict::kMalformed},
      {"End Collection without a collection", Concat({touchpad, {0xC0}}), Verdict::kMalformed},
      {"Pop without Push", Concat({{0xB4}, touchpad}), Verdict::kMalformed},
      {"4096 bytes", PaddedTo(touchpad, 4096), Verdict::kUpdateCollection},
      {"4097 bytes", PaddedTo(touchpad, 4097), Verdict::kTooLarge},
  };
}

int ExitStatusOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kUpdateCollection: return 0;
    case Verdict::kNoUpdateCollection:
    case Verdict::kKeyboard: return 1;
    case Verdict::kMalformed:
    case Verdict::kTooLarge: return 2;
  }
  return -1;
}

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result Probe(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = RunProbe(args, out, err);
  return {status, out.str(), err.str()};
}

bool WriteBytes(const platform::TempFolder& folder, const std::string& name, const Bytes& bytes) {
  return folder.WriteFile(name, std::string(bytes.begin(), bytes.end()));
}

TEST(HidProbeTest, JudgesEachDescriptorFromItsFile) {
  platform::TempFolder folder;
  int index = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeReportDescriptor(c.bytes.data(), c.bytes.size()), c.verdict);
    const std::string name = "descriptor-" + std::to_string(index++);
    ASSERT_TRUE(WriteBytes(folder, name, c.bytes));
    const Result result = Probe({"--file=" + folder.PathOf(name)});
    EXPECT_EQ(result.status, ExitStatusOf(c.verdict)) << result.err;
    if (c.verdict == Verdict::kUpdateCollection) {
      EXPECT_EQ(result.out, kGranted);
      EXPECT_EQ(result.err, "");
    } else {
      // Nothing for udev to import; the reason for its log.
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find(folder.PathOf(name)), std::string::npos) << result.err;
    }
  }
}

// The sysfs layout of a hidraw node: its folder under the HID device's, with
// "device" a link up to the HID device, which holds report_descriptor.
class SysfsTree {
 public:
  // Returns the devpath (as udev gives it) of hidraw`node` of the HID device `hid`.
  std::string AddNode(const std::string& hid, int node, const Bytes& descriptor) {
    const std::string device = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1." + std::to_string(node) + "/" + hid;
    EXPECT_TRUE(WriteBytes(root_, device.substr(1) + "/report_descriptor", descriptor));
    const std::string devpath = device + "/hidraw/hidraw" + std::to_string(node);
    std::filesystem::create_directories(root_.path() + devpath);
    std::filesystem::create_directory_symlink("../../../" + hid, root_.path() + devpath + "/device");
    // The class folder's link to the node, as in /sys/class/hidraw.
    std::filesystem::create_directories(root_.path() + "/class/hidraw");
    std::filesystem::create_directory_symlink("../.." + devpath,
                                              root_.path() + "/class/hidraw/hidraw" + std::to_string(node));
    return devpath;
  }
  // A node whose "device" link leads out of the devices folder, to a HID
  // device folder elsewhere under the root.
  std::string AddStrayNode(int node, const Bytes& descriptor) {
    EXPECT_TRUE(WriteBytes(root_, "elsewhere/0003:FEED:E000.00FF/report_descriptor", descriptor));
    const std::string devpath = "/devices/virtual/misc/stray/hidraw/hidraw" + std::to_string(node);
    std::filesystem::create_directories(root_.path() + devpath);
    std::filesystem::create_directory_symlink("../../../../../../elsewhere/0003:FEED:E000.00FF",
                                              root_.path() + devpath + "/device");
    return devpath;
  }
  std::string root() const { return root_.path(); }

 private:
  platform::TempFolder root_;
};

TEST(HidProbeTest, ReadsTheNodesDescriptorFromSysfsByDevicePath) {
  SysfsTree sysfs;
  const std::string touchpad = sysfs.AddNode("0003:FEED:E000.0001", 0, Touchpad());
  const std::string keyboard = sysfs.AddNode("0003:FEED:E000.0002", 1, Concat({Keyboard(true), UpdateCollection()}));
  const std::string mouse = sysfs.AddNode("0003:FEED:E000.0003", 2, sim::PlainMouseReportDescriptor().bytes);

  Result result = Probe({"--sysfs=" + sysfs.root(), touchpad});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kGranted);
  // A trailing separator on the root changes nothing.
  result = Probe({"--sysfs=" + sysfs.root() + "/", touchpad});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kGranted);
  for (const std::string& other : {keyboard, mouse}) {
    result = Probe({"--sysfs=" + sysfs.root(), other});
    EXPECT_EQ(result.status, 1) << other;
    EXPECT_EQ(result.out, "") << other;
  }

  // The node's descriptor is its HID device's, the link resolved.
  std::string path;
  std::string error;
  ASSERT_TRUE(DescriptorPathOf(sysfs.root(), touchpad, &path, &error)) << error;
  EXPECT_EQ(path, std::filesystem::canonical(sysfs.root()).string() + touchpad.substr(0, touchpad.rfind("/hidraw/")) +
                      "/report_descriptor");
}

TEST(HidProbeTest, RefusesWhatIsNoDevicePathOrNoDescriptor) {
  SysfsTree sysfs;
  const std::string touchpad = sysfs.AddNode("0003:FEED:E000.0001", 0, Touchpad());
  // The touchpad's descriptor is reachable by each of these, but none is a
  // device path of udev's.
  const std::string parent = touchpad.substr(0, touchpad.rfind("/hidraw/"));
  const std::string stray = sysfs.AddStrayNode(5, Touchpad());
  ASSERT_TRUE(std::filesystem::exists(sysfs.root() + stray + "/device/report_descriptor"));
  const std::vector<std::string> refused = {
      "/class/hidraw/hidraw0",  // not under /devices
      touchpad.substr(std::string("/devices").size()),
      "devices" + touchpad.substr(std::string("/devices").size()),  // relative
      touchpad + "/../hidraw0",                                     // a ".." component
      touchpad + "/./",                                             // "." and an empty component
      "/devices//" + touchpad.substr(std::string("/devices/").size()),
      parent + "/hidraw/hidraw7",  // no such node
      parent,                      // the HID device itself: no device link
      stray,                       // the link leads out of /devices
  };
  for (const std::string& devpath : refused) {
    const Result result = Probe({"--sysfs=" + sysfs.root(), devpath});
    EXPECT_EQ(result.status, 2) << devpath;
    EXPECT_EQ(result.out, "") << devpath;
    EXPECT_NE(result.err, "") << devpath;
  }
}

TEST(HidProbeTest, RefusesAWrongCommandLine) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--file="},
      {"--sysfs="},
      {"--sysfs=/sys"},
      {"--file=/a", "/devices/a"},
      {"--file=/a", "--file=/b"},
      {"--sysfs=/sys", "--file=/a"},
      {"/devices/a", "/devices/b"},
      {"--help"},
  };
  for (const std::vector<std::string>& args : lines) {
    const Result result = Probe(args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("usage: gleam-hid-probe", 0), 0u) << result.err;
  }
}

// The program itself, as udev runs it: the answer alone on standard output,
// and no wait on a FIFO in the descriptor's place.
TEST(HidProbeTest, TheProgramAnswersOnStandardOutputOnly) {
  platform::TempFolder folder;
  ASSERT_TRUE(WriteBytes(folder, "touchpad", Touchpad()));
  ASSERT_TRUE(WriteBytes(folder, "combined", Concat({Touchpad(), Keyboard(true)})));
  ASSERT_EQ(::mkfifo(folder.PathOf("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.PathOf("folder"));
  struct Expected {
    std::string file;
    int status;
    std::string out;
  };
  const std::vector<Expected> runs = {
      {"touchpad", 0, kGranted}, {"combined", 1, ""}, {"fifo", 2, ""}, {"folder", 2, ""}, {"missing", 2, ""}};
  for (const Expected& run : runs) {
    SCOPED_TRACE(run.file);
    testsupport::ChildProcess::Files files;
    files.stdoutPath = folder.PathOf("out");
    files.stderrPath = folder.PathOf("err");
    std::string error;
    auto child =
        testsupport::ChildProcess::Start(GLEAM_HID_PROBE_PROGRAM, {"--file=" + folder.PathOf(run.file)}, files, &error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(child->WaitFor(30000)) << "still running";
    EXPECT_EQ(child->status(), run.status);
    std::string out;
    std::string err;
    ASSERT_TRUE(folder.ReadFile("out", &out));
    ASSERT_TRUE(folder.ReadFile("err", &err));
    EXPECT_EQ(out, run.out);
    if (run.status != 0) {
      EXPECT_EQ(err.rfind("gleam-hid-probe: " + folder.PathOf(run.file) + ": ", 0), 0u) << err;
    }
  }
}

}  // namespace
}  // namespace hidprobe
