// gleam-inspect --list against the emulated bus: which interfaces it lists
// and which it skips, its table and its JSON compared whole, and that only
// the status request and the information-block read reach a touchpad.
#include "tools/touchpad_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"
#include "gleam/driver/access_hint.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/temp_folder.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/platform_error.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/scripted_backend.h"
#include "tools/gleam_inspect.h"

namespace {

// The last-error value a failed emulated transfer (EIO) leaves.
#if defined(_WIN32)
const std::string kTransferError = "31";  // ERROR_GEN_FAILURE
#else
const std::string kTransferError = std::to_string(EIO);
#endif

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

class TouchpadListTest : public ::testing::Test {
 protected:
  Result List(const std::vector<std::string>& args, reportlink::HidBackend& on) {
    std::ostringstream out, err;
    Result r;
    r.status = inspect::Run(args, out, err, &on, clock);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  sim::Touchpad* AddTouchpad(void (*adjust)(sim::TouchpadSettings&), int node) {
    sim::TouchpadSettings settings;
    adjust(settings);
    return bus.AddTouchpad(settings, node);
  }

  // Nothing but read-memory requests were sent to the touchpad (a status
  // request writes nothing); `reads` says whether there were any.
  static void ExpectOnlyReads(const sim::Touchpad& touchpad, bool reads) {
    const auto& commands = touchpad.counters().commands;
    for (std::size_t code = 0; code < commands.size(); ++code) {
      if (code != sim::cmd::kReadMemory) {
        EXPECT_EQ(commands[code], 0u) << "command " << code;
      }
    }
    if (reads) {
      EXPECT_GT(commands[sim::cmd::kReadMemory], 0u);
    } else {
      EXPECT_EQ(touchpad.counters().setFeatures, 0u);
    }
  }

  platform::FakeClock clock;
  sim::HidBus bus{clock};
  sim::InProcessHidBackend backend{bus};
};

// Decoys of every kind around four touchpads: the Veltor and Kestan IDs with
// their firmware running, and two bootloaders (one that keeps the firmware's
// IDs). The firmware's rows carry the version of the block at 0xC2C0, the
// bootloaders' none: their RAM block is not the firmware's to tell.
TEST_F(TouchpadListTest, TouchpadsAmongDecoysAsATableAndAsJson) {
  const std::uint16_t veltor = gleam::build::kVeltorVendorId;
  const std::uint16_t kestan = gleam::build::kKestanVendorId;
  using Decoy = sim::DecoySettings;
  std::vector<sim::DecoyDevice*> decoys = {
      bus.AddDecoy(Decoy::OtherIds(0x046D, 0xC077, false), 0),
      bus.AddDecoy(Decoy::SameIdsWithoutVendorCollection(veltor, 0xE000), 2),
      // The vendor collection under IDs that are none of the program's.
      bus.AddDecoy(Decoy::OtherIds(0x1234, 0xE000, true), 3),
      bus.AddDecoy(Decoy::OtherIds(veltor, 0xE001, true), 4),
      // The bootloader's and Kestan's IDs on a plain mouse.
      bus.AddDecoy(Decoy::OtherIds(veltor, 0xD0C0, false), 6),
      bus.AddDecoy(Decoy::OtherIds(kestan, 0x1205, false), 7),
  };
  sim::Touchpad* usb = AddTouchpad([](sim::TouchpadSettings&) {}, 1);
  sim::Touchpad* i2cBootloader = AddTouchpad(
      [](sim::TouchpadSettings& s) {
        s.variant = sim::Variant::kI2c;
        s.startInBootloader = true;
        s.bootloaderVersion = 5;
      },
      5);
  sim::Touchpad* kestanTouchpad = AddTouchpad(
      [](sim::TouchpadSettings& s) {
        s.variant = sim::Variant::kI2c;
        s.firmwareVendorId = gleam::build::kKestanVendorId;
        s.firmwareProductId = 0x1205;
      },
      8);
  sim::Touchpad* keepsIds = AddTouchpad(
      [](sim::TouchpadSettings& s) {
        s.startInBootloader = true;
        s.bootloaderKeepsFirmwareIds = true;
        s.bootloaderVersion = 2;
      },
      12);

  const Result text = List({"--list"}, backend);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "VID:PID    BUS  MODE        FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:E000  USB  firmware    05.02     4           sim:hidraw1\n"
            "FEED:D0C0  I2C  bootloader  -         5           sim:hidraw5\n"
            "FACE:1205  I2C  firmware    05.02     4           sim:hidraw8\n"
            "FEED:E000  USB  bootloader  -         2           sim:hidraw12\n");

  const Result json = List({"--json", "--list"}, backend);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n"
            "  \"schemaVersion\": 2,\n"
            "  \"touchpads\": [\n"
            "    {\n"
            "      \"path\": \"sim:hidraw1\",\n"
            "      \"vendorId\": \"FEED\",\n"
            "      \"productId\": \"E000\",\n"
            "      \"bus\": \"usb\",\n"
            "      \"mode\": \"firmware\",\n"
            "      \"firmwareVersion\": \"05.02\",\n"
            "      \"bootloaderVersion\": 4,\n"
            "      \"error\": null\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"sim:hidraw5\",\n"
            "      \"vendorId\": \"FEED\",\n"
            "      \"productId\": \"D0C0\",\n"
            "      \"bus\": \"i2c\",\n"
            "      \"mode\": \"bootloader\",\n"
            "      \"firmwareVersion\": null,\n"
            "      \"bootloaderVersion\": 5,\n"
            "      \"error\": null\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"sim:hidraw8\",\n"
            "      \"vendorId\": \"FACE\",\n"
            "      \"productId\": \"1205\",\n"
            "      \"bus\": \"i2c\",\n"
            "      \"mode\": \"firmware\",\n"
            "      \"firmwareVersion\": \"05.02\",\n"
            "      \"bootloaderVersion\": 4,\n"
            "      \"error\": null\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"sim:hidraw12\",\n"
            "      \"vendorId\": \"FEED\",\n"
            "      \"productId\": \"E000\",\n"
            "      \"bus\": \"usb\",\n"
            "      \"mode\": \"bootloader\",\n"
            "      \"firmwareVersion\": null,\n"
            "      \"bootloaderVersion\": 2,\n"
            "      \"error\": null\n"
            "    }\n"
            "  ],\n"
            "  \"notExamined\": []\n"
            "}\n");

  ExpectOnlyReads(*usb, true);
  ExpectOnlyReads(*kestanTouchpad, true);
  ExpectOnlyReads(*i2cBootloader, false);
  ExpectOnlyReads(*keepsIds, false);
  for (sim::Touchpad* t : {usb, i2cBootloader, kestanTouchpad, keepsIds}) {
    EXPECT_GT(t->counters().getFeatures, 0u);  // each was asked for its status
  }
  EXPECT_EQ(usb->mode(), sim::Mode::kFirmware);
  EXPECT_EQ(i2cBootloader->mode(), sim::Mode::kBootloader);
  for (const sim::DecoyDevice* d : decoys) EXPECT_EQ(d->featureRequests(), 0u) << d->Name();
  EXPECT_EQ(backend.openHandles(), 0u);
  EXPECT_EQ(backend.badHandleUses(), 0u);
}

TEST_F(TouchpadListTest, NoTouchpadAmongDecoys) {
  bus.AddDecoy(sim::DecoySettings::SameIdsWithoutVendorCollection(gleam::build::kVeltorVendorId, 0xE000));
  bus.AddDecoy(sim::DecoySettings::OtherIds(0x1234, 0x5678, true));
  const Result text = List({"--list"}, backend);
  EXPECT_EQ(text.status, 3);
  EXPECT_EQ(text.out, "No touchpad found.\n");
  const Result json = List({"--list", "--json"}, backend);
  EXPECT_EQ(json.status, 3);
  EXPECT_EQ(json.out, "{\n  \"schemaVersion\": 2,\n  \"touchpads\": [],\n  \"notExamined\": []\n}\n");
}

// A touchpad that cannot be read is listed with what failed, beside one that
// answers, and the listing ends with 3.
TEST_F(TouchpadListTest, ATouchpadThatCannotBeReadIsListedWithItsError) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TouchpadSettings&);
    std::string row;
  };
  const Case cases[] = {
      {"no answer at all",
       [](sim::TouchpadSettings& s) {
         s.faults.failGetFeature = {1, 1000};
       },
       "FEED:E000  USB  unknown     -         -           sim:hidraw1\n"
       "  error: no answer to the status request (last error " +
           kTransferError + ")\n"},
      {"every memory answer has a bad checksum",
       [](sim::TouchpadSettings& s) {
         s.faults.badChecksumAnswer = {1, 1000};
       },
       "FEED:E000  USB  firmware    -         4           sim:hidraw1\n"
       "  error: the information block at 0xC2C0 cannot be read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::HidBus caseBus(clock);
    sim::InProcessHidBackend caseBackend(caseBus);
    sim::TouchpadSettings settings;
    c.adjust(settings);
    sim::Touchpad* broken = caseBus.AddTouchpad(settings, 1);
    sim::TouchpadSettings fine;
    fine.startInBootloader = true;
    caseBus.AddTouchpad(fine, 2);
    const Result r = List({"--list"}, caseBackend);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "VID:PID    BUS  MODE        FIRMWARE  BOOTLOADER  PATH\n" + c.row +
                         "FEED:D0C0  USB  bootloader  -         4           sim:hidraw2\n");
    ExpectOnlyReads(*broken, std::string(c.name) != "no answer at all");
    EXPECT_EQ(caseBackend.openHandles(), 0u);
  }
}

// What the emulated bus cannot show: a status block without a valid
// sentinel, an interface that gives no IDs, one with a touchpad's IDs that
// gives no capabilities, and one that will not open.
TEST_F(TouchpadListTest, InterfacesThatCannotBeLookedAtAreNamed) {
  testsupport::ScriptedBackend scripted;
  reportlink::Capabilities vendor;
  vendor.usagePage = 0xFF01;
  vendor.usage = 0x0002;
  vendor.featureReportByteLength = 531;
  const std::uint16_t veltor = gleam::build::kVeltorVendorId;
  scripted.Add("odd", veltor, 0xE000, vendor).answer = {7, 0x12, 0x34, 9, 0, 0};
  reportlink::Capabilities otherUsage = vendor;
  otherUsage.usage = 0x0001;
  scripted.Add("other-usage", veltor, 0xE000, otherUsage);  // skipped: not the update collection
  scripted.Add("mute", 0x1111, 0x2222, vendor).attributesReadable = false;
  scripted.Add("shy", veltor, 0xD0C0, vendor).capsReadable = false;
  testsupport::ScriptedInterface& closed = scripted.Add("closed", veltor, 0xE000, vendor);
  closed.opens = false;
  closed.openError = 2;
  const Result text = List({"--list"}, scripted);
  EXPECT_EQ(text.status, 3);
  EXPECT_EQ(text.out,
            "VID:PID    BUS      MODE     FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:E000  unknown  unknown  -         -           odd\n"
            "  error: the status block holds no valid sentinel (0x1234)\n"
            "Not examined: mute: gives no vendor and product ID\n"
            "Not examined: shy: FEED:D0C0, gives no capabilities\n"
            "Not examined: closed: cannot be opened (error 2)\n");
  const Result json = List({"--list", "--json"}, scripted);
  EXPECT_EQ(json.status, 3);
  EXPECT_NE(json.out.find("  \"notExamined\": [\n    {\n      \"path\": \"mute\",\n"
                          "      \"error\": \"gives no vendor and product ID\"\n    },\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("\"mode\": \"unknown\",\n      \"firmwareVersion\": null,\n      \"bootloaderVersion\": null,\n"
                    "      \"error\": \"the status block holds no valid sentinel (0x1234)\"\n"),
      std::string::npos)
      << json.out;
  // The odd one was only read from: a status request writes nothing.
  EXPECT_TRUE(scripted.written.empty());
  EXPECT_EQ(scripted.OpenHandles(), 0u);
  EXPECT_EQ(scripted.badCloses, 0);
}

// Every interface refuses to open for lack of permission: each is named,
// and standard error tells how to get access (where the build has a hint).
TEST_F(TouchpadListTest, RefusedOpensAreNamedAndExplained) {
  bus.AddTouchpad(sim::TouchpadSettings(), 0);
  bus.AddDecoy(sim::DecoySettings::OtherIds(0x1234, 0x5678, false), 1);
  struct Refusing : testsupport::ForwardingHidBackend {
    using ForwardingHidBackend::ForwardingHidBackend;
    reportlink::Handle Open(const std::string&) override {
      sim::SetPlatformError(EACCES);
      return reportlink::kInvalidHandle;
    }
  } refusing(backend);
  const Result r = List({"--list"}, refusing);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "No touchpad found.\n"
            "Not examined: sim:hidraw0: cannot be opened (access denied)\n"
            "Not examined: sim:hidraw1: cannot be opened (access denied)\n");
  const std::string hint = gleam::AccessHint("sim:hidraw0");
  EXPECT_EQ(r.err, hint.empty() ? "" : hint + "\n");
}

// A backend that cannot tell the bus (the Windows one): a Windows device
// path of a USB interface still says USB; any other stays unknown.
TEST_F(TouchpadListTest, TheBusFromAWindowsDevicePath) {
  bus.AddTouchpad(sim::TouchpadSettings(), 0);
  sim::TouchpadSettings i2c;
  i2c.variant = sim::Variant::kI2c;
  bus.AddTouchpad(i2c, 1);
  struct Renaming : testsupport::ForwardingHidBackend {
    using ForwardingHidBackend::ForwardingHidBackend;
    const std::vector<std::string> names = {"\\\\?\\HID#VID_FEED&PID_E000&Col03#7&1#{4d1e55b2}",
                                            "\\\\?\\HID#VEN_FEED&DEV_E000&Col03#7&2#{4d1e55b2}"};
    std::vector<std::string> EnumerateInterfaces() override { return names; }
    reportlink::Handle Open(const std::string& path) override {
      return ForwardingHidBackend::Open(path == names[0] ? "sim:hidraw0" : "sim:hidraw1");
    }
    bool GetAttributes(reportlink::Handle h, reportlink::Attributes* a) override {
      const bool ok = ForwardingHidBackend::GetAttributes(h, a);
      a->bus = reportlink::kBusUnknown;
      return ok;
    }
  } renaming(backend);
  const Result r = List({"--list"}, renaming);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "VID:PID    BUS      MODE      FIRMWARE  BOOTLOADER  PATH\n"
            "FEED:E000  USB      firmware  05.02     4           \\\\?\\HID#VID_FEED&PID_E000&Col03#7&1#{4d1e55b2}\n"
            "FEED:E000  unknown  firmware  05.02     4           \\\\?\\HID#VEN_FEED&DEV_E000&Col03#7&2#{4d1e55b2}\n");
}

// --list --emulated DIR lists what the system's backend finds in DIR, the
// mount of touchpad-sim, whatever REPORTLINK_HIDRAW_DIR says: here a file
// named like a node, which opens but is no hidraw node, so it is named as
// not examined. (The tests over FUSE list a real touchpad-sim this way.)
TEST_F(TouchpadListTest, EmulatedListsTheNodesOfItsFolder) {
  std::ostringstream out, err;
#if defined(_WIN32)
  EXPECT_EQ(inspect::Run({"--list", "--emulated", "C:\\mnt"}, out, err, nullptr, clock), 2);
  EXPECT_NE(err.str().find("touchpad-sim runs on Linux only"), std::string::npos) << err.str();
#else
  platform::TempFolder nodes, elsewhere;
  ASSERT_TRUE(nodes.WriteFile("hidraw0", ""));
  ASSERT_TRUE(elsewhere.WriteFile("hidraw1", ""));
  const char* before = std::getenv("REPORTLINK_HIDRAW_DIR");
  const std::string saved = before != nullptr ? before : "";
  ASSERT_EQ(setenv("REPORTLINK_HIDRAW_DIR", elsewhere.path().c_str(), 1), 0);
  const int status = inspect::Run({"--list", "--emulated", nodes.path()}, out, err, nullptr, clock);
  if (before != nullptr) {
    setenv("REPORTLINK_HIDRAW_DIR", saved.c_str(), 1);
  } else {
    unsetenv("REPORTLINK_HIDRAW_DIR");
  }
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.str(),
            "No touchpad found.\nNot examined: " + nodes.PathOf("hidraw0") + ": gives no vendor and product ID\n");
  EXPECT_EQ(err.str(), "");
#endif
}

TEST_F(TouchpadListTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {{"--list", "a.hex"},
                                                       {"a.hex", "--list"},
                                                       {"--list", "--device", "FEED:E000"},
                                                       {"--list", "--emulated"},
                                                       {"--list", "--emulated", "/mnt", "--device", "FEED:E000"},
                                                       {"--list", "--frobnicate"}};
  for (const auto& args : cases) {
    const Result r = List(args, backend);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Try 'gleam-inspect --help'."), std::string::npos) << r.err;
  }
  EXPECT_EQ(backend.enumerations(), 0u);
}

}  // namespace
