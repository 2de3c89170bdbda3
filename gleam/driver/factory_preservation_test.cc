#include "gleam/driver/factory_preservation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/driver/driver_run.h"
#include "gleam/driver/outcome.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/personality_file.h"
#include "platform/fake/fake_services.h"
#include "reportlink/platform_link_clock.h"
#include "reportlink/report_link.h"
#include "sim/hid_bus.h"
#include "sim/in_process_backend.h"
#include "sim/sample_firmware.h"
#include "sim/touchpad.h"
#include "tests/support/hex_test_util.h"
#include "tests/support/image_loading.h"

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::HexChunk;
using testing::HexTextFor;
using testing::LoadImageAsProgram;

// The table size fixes the addresses below: 0x0800FC00 + 480 (0x1E0) gives 0x0800FDE0 for the
// configuration, and 0x44 further on lies the access offset at 0x0800FE24. Changing this value
// means changing kConfig, kOffsetCopy and kSavedLength with it.
constexpr std::uint32_t kT = 480;
constexpr std::uint32_t kUsbInfo = 0x080029C0;
constexpr std::uint32_t kFactory = 0x0800FC00;
constexpr std::uint32_t kConfig = 0x0800FDE0;
constexpr std::uint32_t kOffsetCopy = 0x0800FE24;
constexpr std::uint32_t kAppStart = 0x08002800;
constexpr std::uint32_t kImageMarker = 0x100;  // end marker of the image's configuration, from its start
// 480 bytes of table and 0x80 bytes of configuration: 0x1E0 + 0x80 = 0x260. That is shorter than
// the 0x100 bytes in front of the image's marker, so a restoration has to fill a gap of 0x80
// bytes.
constexpr std::uint32_t kSavedLength = 0x260;  // the saved configuration ends here
constexpr char kFileName[] = "sf20140101_120000.mem";

// Application bytes of the test image; never an end marker.
std::uint8_t AppByte(std::uint32_t i) { return static_cast<std::uint8_t>(0x40 + i % 0x50); }
// Saved factory block bytes; never zero, never an end marker.
std::uint8_t SavedByte(std::uint32_t i) { return static_cast<std::uint8_t>(0x11 + i % 0x60); }

// The application region (0x08002800, 2 KiB, information block and
// configuration at 0x080029C0) and a 1 KiB factory area of 0xEE. The image's
// configuration ends with its end marker at kImageMarker; an earlier marker
// lies inside what the saved configuration covers and must not count.
Bytes AppRegion(bool withMarker = true) {
  // The information block starts 0x1C0 into these 0x800 bytes. Even the longest configuration
  // taken for T = 480, 1024 - 480 = 544 bytes, ends at 0x3E0 and so stays inside the region.
  Bytes app(0x800);
  for (std::uint32_t i = 0; i < app.size(); ++i) app[i] = AppByte(i);
  const std::uint32_t info = kUsbInfo - kAppStart;
  if (withMarker) {
    // This pair sits at 0x30, within the configuration's fixed header. If it were taken for the
    // end, the image's configuration would be cut to 0x30 bytes and the checks that expect the
    // marker at 0x100 would fail.
    app[info + 0x30] = 0xAC;
    app[info + 0x31] = 0xF1;
    app[info + kImageMarker] = 0xFC;
    app[info + kImageMarker + 1] = 0xDE;
  }
  return app;
}

std::vector<HexChunk> StandardImage() { return {{kAppStart, AppRegion()}, {kFactory, Bytes(1024, 0xEE)}}; }

// A saved factory block for T = 480 whose configuration is `length` bytes
// long, with the access offset 0x1FFF3F34 at T + 0x44.
Bytes SavedBlock(std::uint32_t length = kSavedLength, std::uint32_t t = kT) {
  Bytes block(length);
  for (std::uint32_t i = 0; i < length; ++i) block[i] = SavedByte(i);
  // Keeps the four writes inside the block when a caller asks for a short one. With the defaults
  // 480 + 0x48 = 552 fits in 608; with the largest table, 950 + 72 = 1022 still fits in 1024.
  if (t + 0x48 <= length) {
    block[t + 0x44] = 0x34;
    block[t + 0x45] = 0x3F;
    block[t + 0x46] = 0xFF;
    block[t + 0x47] = 0x1F;
  }
  return block;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

using Snapshot = std::vector<std::pair<std::uint32_t, Bytes>>;
Snapshot Take(const HexFile& image) {
  Snapshot s;
  for (const HexRecord& r : image.Regions()) s.emplace_back(r.StartAddress(), r.data);
  return s;
}

// A run as the preservation sees it: the discovery result it is handed
// (set field by field as each test needs; a personality file was found),
// and what the preservation handed back.
struct PreservationRun : DriverRun {
  PreservationRun(platform::Services& services, Channels& channels) : DriverRun(services, channels) {
    found.factory = FactorySource::kSavedFile;
  }
  Discovery found;
  Preserved kept;
};

enum class Took { kRestore, kSkipRestore, kEndRun };

// The preservation, its result kept and its failure recorded as the phase
// loop records it.
Took Preserve(PreservationRun& run) {
  Expected<Preserved> kept = PreserveFactoryConfig(run, run.found);
  if (!kept) {
    RecordFailure(run, kept.failure());
    return Took::kEndRun;
  }
  run.kept = *kept;
  return run.kept.restore ? Took::kRestore : Took::kSkipRestore;
}

// The restoration of what the preservation took (or of `kept`).
bool Restore(PreservationRun& run) {
  const Status restored = RestoreFactoryConfig(run, run.found, run.kept);
  if (!restored) RecordFailure(run, restored.failure());
  return static_cast<bool>(restored);
}

class FactoryConfigTest : public ::testing::Test {
 protected:
  FactoryConfigTest() : channels(&out), run(fake.services(), channels) {
    channels.ApplyNumberFormatting();
    run.found.factoryTableSize = kT;
    run.found.factory = FactorySource::kSavedFile;  // a personality file was found at discovery
  }

  void LoadImage(const std::vector<HexChunk>& chunks) { ASSERT_TRUE(LoadImageAsProgram(run, HexTextFor(chunks))); }
  void PutFile(const std::string& name, const Bytes& content) {
    ASSERT_TRUE(fake.workFolder().WriteFile(name, Str(content)));
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(fake.workFolder().PathOf(name)); }
  // The bytes of the image to flash.
  Bytes At(std::uint32_t address, std::uint32_t n) {
    Bytes b(n);
    EXPECT_EQ(run.ImageToFlash().ReadAt(address, b.data(), static_cast<std::int32_t>(n)), 0) << std::hex << address;
    return b;
  }
  void UsePluginInstructions(std::vector<ConfigInstruction> instructions) {
    run.idsFromPlugin = true;
    run.packageProfile.firmwareLines = {":00000001FF"};
    run.packageProfile.configInstructions = std::move(instructions);
  }
  // Path 2 with the standard file, then the restoration.
  bool PreserveAndRestore() {
    if (Preserve(run) != Took::kRestore) return false;
    return Restore(run);
  }

  platform::FakeServices fake;
  std::stringbuf out;
  Channels channels;
  PreservationRun run;
};

// --- From a personality file ----------------------------------------------

TEST_F(FactoryConfigTest, FileRestoredWithTheBuiltInInstructions) {
  LoadImage(StandardImage());
  const Bytes saved = SavedBlock();
  PutFile(kFileName, saved);
  run.packageProfile.configInstructions = {{0x08002800, 0, 's', 0x00}};  // replaced by the built-in list

  ASSERT_EQ(Preserve(run), Took::kRestore);
  EXPECT_EQ(run.kept.file.name, kFileName);
  EXPECT_EQ(run.kept.accessOffset.value, 0x1FFF3F34u);
  EXPECT_EQ(run.kept.accessOffset.bytes, (std::array<std::uint8_t, 4>{0x34, 0x3F, 0xFF, 0x1F}));
  EXPECT_EQ(run.found.factoryTableSize, kT);  // not recomputed
  ASSERT_TRUE(Restore(run));

  EXPECT_EQ(out.str(),
            "Opened Factory File: sf20140101_120000.mem\n"
            "\nRestoring Factory config..."
            "Using Factory Instructions\n"
            "   Done\n\n"
            "Restoring factory settings ... Done\n");
  EXPECT_EQ(run.outcome.code, UPD_err_none);
  EXPECT_FALSE(run.outcome.restartAdvised);
  // The package profile's instruction was not applied: the application
  // region stays as it was (below).

  // The compensation table, then the saved configuration for M - 2 bytes:
  // what the file holds, then zeros (the file ended there), then the
  // image's own end marker; behind it the image's factory area.
  EXPECT_EQ(At(kFactory, kT), Bytes(saved.begin(), saved.begin() + kT));
  EXPECT_EQ(At(kConfig, kSavedLength - kT), Bytes(saved.begin() + kT, saved.end()));
  EXPECT_EQ(At(kConfig + (kSavedLength - kT), kImageMarker - (kSavedLength - kT)),
            Bytes(kImageMarker - (kSavedLength - kT), 0));
  EXPECT_EQ(At(kConfig + kImageMarker, 2), (Bytes{0xFC, 0xDE}));
  EXPECT_EQ(At(kConfig + kImageMarker + 2, 0x08010000 - (kConfig + kImageMarker + 2)),
            Bytes(0x08010000 - (kConfig + kImageMarker + 2), 0xEE));
  EXPECT_EQ(At(kOffsetCopy, 4), (Bytes{0x34, 0x3F, 0xFF, 0x1F}));
  // Nothing else moved.
  EXPECT_EQ(At(kAppStart, 0x800), AppRegion());
  EXPECT_TRUE(Exists(kFileName));
  // All of it in a copy: the parsed image, which the package profile refers
  // to, keeps its own factory area.
  ASSERT_TRUE(run.flashImage.has_value());
  EXPECT_EQ(Take(*run.image), (Snapshot{{kAppStart, AppRegion()}, {kFactory, Bytes(1024, 0xEE)}}));
  EXPECT_EQ(run.packageProfile.image, &*run.image);
}

TEST_F(FactoryConfigTest, AccessOffsetFromTheFileOnlyWhenTheFirmwareRuns) {
  for (bool inBootloader : {false, true}) {
    SCOPED_TRACE(inBootloader ? "in bootloader" : "firmware running");
    platform::FakeServices local;
    std::stringbuf text;
    Channels ch(&text);
    PreservationRun r(local.services(), ch);
    r.found.factoryTableSize = kT;
    r.found.factory = FactorySource::kSavedFile;
    r.found.inBootloader = inBootloader;
    r.found.accessOffset.value = 0x11223344;
    r.found.accessOffset.bytes = {0x44, 0x33, 0x22, 0x11};
    ASSERT_TRUE(LoadImageAsProgram(r, HexTextFor(StandardImage())));
    r.idsFromPlugin = true;  // no instructions: only the restoration's own writes show
    r.packageProfile.firmwareLines = {":00000001FF"};
    ASSERT_TRUE(local.workFolder().WriteFile(kFileName, Str(SavedBlock())));

    ASSERT_EQ(Preserve(r), Took::kRestore);
    ASSERT_TRUE(Restore(r));
    Bytes copy(4);
    ASSERT_EQ(r.ImageToFlash().ReadAt(kOffsetCopy, copy.data(), 4), 0);
    if (inBootloader) {
      EXPECT_EQ(r.kept.accessOffset.value, 0x11223344u);
      EXPECT_EQ(r.kept.accessOffset.bytes, (std::array<std::uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
      // Not written: the image's configuration byte stays there.
      const std::uint32_t info = kUsbInfo - kAppStart;
      const Bytes app = AppRegion();
      EXPECT_EQ(copy, Bytes(app.begin() + info + 0x44, app.begin() + info + 0x48));
    } else {
      EXPECT_EQ(r.kept.accessOffset.value, 0x1FFF3F34u);
      EXPECT_EQ(copy, (Bytes{0x34, 0x3F, 0xFF, 0x1F}));
    }
  }
}

TEST_F(FactoryConfigTest, AShortFileIsInvalidAndDeleted) {
  // In the bootloader there is nothing else to restore from.
  run.found.inBootloader = true;
  LoadImage(StandardImage());
  const Snapshot before = Take(*run.image);
  PutFile(kFileName, Bytes(100, 0x42));

  EXPECT_EQ(Preserve(run), Took::kSkipRestore);
  // The machine's state folder holds no copy either.
  EXPECT_EQ(out.str(),
            "\nInvalid Personality File\n"
            "\nDeleting corrupt Personality File..sf20140101_120000.mem\n"
            "WARNING - No saved factory configuration found: the touchpad's factory calibration cannot be "
            "restored\n");
  EXPECT_FALSE(Exists(kFileName));
  EXPECT_FALSE(run.flashImage.has_value());  // the parsed image is flashed
  EXPECT_EQ(Take(run.ImageToFlash()), before);
  EXPECT_FALSE(run.kept.restore);
  EXPECT_EQ(run.outcome.code, UPD_err_none);
  EXPECT_FALSE(run.outcome.restartAdvised);
}

// Every file is tried, newest first: an older valid file is used when the
// newest is not, and it is never deleted.
TEST_F(FactoryConfigTest, AnOlderValidFileIsUsedWhenTheNewestIsNot) {
  run.found.inBootloader = true;
  LoadImage(StandardImage());
  PutFile(kFileName, Bytes(100, 0x42));
  PutFile("sf20130101_000000.mem", SavedBlock());

  EXPECT_EQ(Preserve(run), Took::kRestore);
  EXPECT_EQ(out.str(),
            "\nInvalid Personality File\n"
            "\nDeleting corrupt Personality File..sf20140101_120000.mem\n"
            "Opened Factory File: sf20130101_000000.mem\n");
  EXPECT_FALSE(Exists(kFileName));
  EXPECT_TRUE(Exists("sf20130101_000000.mem"));
  EXPECT_EQ(run.kept.file.name, "sf20130101_000000.mem");
  EXPECT_EQ(run.kept.factory.length, kSavedLength);
}

TEST_F(FactoryConfigTest, PreservationOffWithoutAFileGoesOnWithoutRestoring) {
  LoadImage(StandardImage());
  run.settings.preserveFactoryConfig = false;
  run.found.factory = FactorySource::kTouchpad;  // the touchpad runs its firmware, but preservation is off
  PutFile("sfdata.mem", Bytes(10, 1));
  EXPECT_EQ(Preserve(run), Took::kSkipRestore);
  EXPECT_EQ(out.str(), "\nInvalid Personality File\n\nDeleting corrupt Personality File..\n");
  EXPECT_TRUE(Exists("sfdata.mem"));
  EXPECT_FALSE(run.kept.feedConfig1.has_value());
  EXPECT_EQ(run.outcome.code, UPD_err_none);
}

TEST_F(FactoryConfigTest, PreservationOffStillRestoresAnExistingFile) {
  LoadImage(StandardImage());
  run.settings.preserveFactoryConfig = false;
  run.found.factory = FactorySource::kTouchpad;
  const Bytes saved = SavedBlock();
  PutFile(kFileName, saved);
  ASSERT_TRUE(PreserveAndRestore());
  EXPECT_EQ(At(kFactory, kT), Bytes(saved.begin(), saved.begin() + kT));
}

TEST_F(FactoryConfigTest, ATableSizeBeyondTheBlockIsRefusedBeforeAnythingIsTouched) {
  LoadImage(StandardImage());
  const Snapshot before = Take(*run.image);
  PutFile(kFileName, SavedBlock(1024));
  run.found.factoryTableSize = 951;
  EXPECT_EQ(Preserve(run), Took::kEndRun);
  EXPECT_EQ(out.str(), "\nERROR - Factory table size 0x000003B7 is out of range\n");
  EXPECT_EQ(run.outcome.code, UPD_err_cannot_read_memory);
  EXPECT_TRUE(run.outcome.restartAdvised);
  EXPECT_TRUE(Exists(kFileName));  // a good file is not taken for a corrupt one

  run.kept.factory.length = 1024;
  run.found.factoryTableSize = 0xFFFFFFF0u;
  EXPECT_FALSE(Restore(run));
  EXPECT_FALSE(run.flashImage.has_value());
  EXPECT_EQ(Take(run.ImageToFlash()), before);
}

TEST_F(FactoryConfigTest, TheLargestTableSizeStaysInsideBothBuffers) {
  LoadImage(StandardImage());
  run.found.factoryTableSize = kMaxFactoryTableSize;
  const Bytes saved = SavedBlock(1024, kMaxFactoryTableSize);
  PutFile(kFileName, saved);
  ASSERT_TRUE(PreserveAndRestore());
  // 1024 - 950 = 74 bytes of image configuration, with no end marker from
  // offset 74 on: all 74 are taken.
  EXPECT_NE(out.str().find("it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC\n"),
            std::string::npos);
  EXPECT_EQ(At(kFactory, kMaxFactoryTableSize), Bytes(saved.begin(), saved.begin() + kMaxFactoryTableSize));
  EXPECT_EQ(At(kFactory + kMaxFactoryTableSize, 72),
            Bytes(saved.begin() + kMaxFactoryTableSize, saved.begin() + kMaxFactoryTableSize + 72));
}

// --- Restoration failures and image shapes -------------------------------

TEST_F(FactoryConfigTest, AnImageWithoutTheFactoryAreaCannotBeModified) {
  LoadImage({{kAppStart, AppRegion()}});
  PutFile(kFileName, SavedBlock());
  ASSERT_EQ(Preserve(run), Took::kRestore);
  out.str("");
  EXPECT_FALSE(Restore(run));
  EXPECT_EQ(out.str(), "\nRestoring Factory config...ERROR - Could not modify File Firmware\n\n");
  EXPECT_EQ(run.outcome.code, UPD_err_modify_file_firmware);
  EXPECT_TRUE(run.outcome.restartAdvised);
}

TEST_F(FactoryConfigTest, AnImageWithoutItsConfigurationCannotBeRead) {
  LoadImage({{kFactory, Bytes(1024, 0xEE)}});
  PutFile(kFileName, SavedBlock());
  ASSERT_EQ(Preserve(run), Took::kRestore);
  out.str("");
  EXPECT_FALSE(Restore(run));
  EXPECT_EQ(out.str(), "\nRestoring Factory config...\nERROR - Cannot read file location\n");
  EXPECT_EQ(run.outcome.code, UPD_err_cannot_read_file);
  EXPECT_TRUE(run.outcome.restartAdvised);
}

// A factory copy too short to reach 0x0800FDE0 (no file or touchpad gives
// one) and a factory area of 16 bytes: the configuration's write fails.
// The marker line comes first when it is due, and the package profile keeps
// its instructions: the restoration never came to choosing them.
TEST_F(FactoryConfigTest, AFailedConfigurationWriteFollowsTheMarkerLine) {
  for (bool withMarker : {true, false}) {
    SCOPED_TRACE(withMarker ? "with end marker" : "without end marker");
    platform::FakeServices local;
    std::stringbuf text;
    Channels ch(&text);
    PreservationRun r(local.services(), ch);
    r.found.factoryTableSize = kT;
    ASSERT_TRUE(LoadImageAsProgram(r, HexTextFor({{kAppStart, AppRegion(withMarker)}, {kFactory, Bytes(0x10, 0xEE)}})));
    const std::vector<ConfigInstruction> own{{kAppStart, 0, 's', 0x01}};
    r.packageProfile.configInstructions = own;
    FactoryCopy copy;
    const Bytes saved = SavedBlock(1024);
    std::copy(saved.begin(), saved.end(), copy.block.begin());
    copy.length = 0x100;

    r.kept.factory = copy;
    EXPECT_FALSE(Restore(r));
    EXPECT_EQ(
        text.str(),
        std::string("\nRestoring Factory config...") +
            (withMarker ? ""
                        : "it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC\n") +
            "ERROR - Could not modify File Firmware\n\n");
    EXPECT_EQ(r.outcome.code, UPD_err_modify_file_firmware);
    EXPECT_TRUE(r.outcome.restartAdvised);
    ASSERT_EQ(r.packageProfile.configInstructions.size(), 1u);
    EXPECT_EQ(r.packageProfile.configInstructions[0].kind, 's');
    // The merged image keeps what the merge wrote before the failed step.
    ASSERT_TRUE(r.flashImage.has_value());
    Bytes area(0x100);
    ASSERT_EQ(r.flashImage->ReadAt(kFactory, area.data(), 0x100), 0);
    EXPECT_EQ(area, Bytes(saved.begin(), saved.begin() + 0x100));
    ASSERT_EQ(r.image->ReadAt(kFactory, area.data(), 0x10), 0);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 0x10), Bytes(0x10, 0xEE));
  }
}

TEST_F(FactoryConfigTest, ARegionEndingInsideTheFactoryAreaGrows) {
  LoadImage({{kAppStart, AppRegion()}, {kFactory, Bytes(0x100, 0xEE)}});
  const Bytes saved = SavedBlock();
  PutFile(kFileName, saved);
  ASSERT_TRUE(PreserveAndRestore());
  ASSERT_EQ(run.ImageToFlash().RegionCount(), 2u);
  EXPECT_EQ(run.ImageToFlash().Region(1).StartAddress(), kFactory);
  EXPECT_EQ(run.ImageToFlash().Region(1).Length(), kT + kImageMarker + 2);
  EXPECT_EQ(run.image->Region(1).Length(), 0x100u);
  EXPECT_EQ(At(kFactory, kT), Bytes(saved.begin(), saved.begin() + kT));
  EXPECT_EQ(At(kConfig + kImageMarker, 2), (Bytes{0xFC, 0xDE}));
}

TEST_F(FactoryConfigTest, AnImageConfigurationWithoutEndMarkerIsTakenWhole) {
  LoadImage({{kAppStart, AppRegion(false)}, {kFactory, Bytes(1024, 0xEE)}});
  // The built-in list would copy the saved configuration over the image's. An empty plug-in list
  // leaves the image's configuration visible, so its full length can be checked.
  UsePluginInstructions({});
  PutFile(kFileName, SavedBlock());
  ASSERT_TRUE(PreserveAndRestore());
  EXPECT_EQ(out.str(),
            "Opened Factory File: sf20140101_120000.mem\n"
            "\nRestoring Factory config..."
            "it appears we got to the end of the ImageConfig and didn't find any Sentinals: DEFC\n"
            "\n   Using Config Instructions from DLL\n\n"
            "Restoring factory settings ... Done\n");
  // All 1024 - 480 bytes of the image's configuration, then step 6's copy.
  const Bytes app = AppRegion(false);
  Bytes expected(app.begin() + (kUsbInfo - kAppStart), app.begin() + (kUsbInfo - kAppStart) + (1024 - kT));
  expected[0x44] = 0x34;
  expected[0x45] = 0x3F;
  expected[0x46] = 0xFF;
  expected[0x47] = 0x1F;
  EXPECT_EQ(At(kConfig, 1024 - kT), expected);
}

// --- Configuration instructions --------------------------------------------

TEST_F(FactoryConfigTest, InstructionsFromAPlugin) {
  // The image after the restoration's own writes, without any instruction.
  Snapshot plain;
  {
    platform::FakeServices local;
    std::stringbuf text;
    Channels ch(&text);
    PreservationRun r(local.services(), ch);
    r.found.factoryTableSize = kT;
    r.found.factory = FactorySource::kSavedFile;
    ASSERT_TRUE(LoadImageAsProgram(r, HexTextFor(StandardImage())));
    r.idsFromPlugin = true;
    r.packageProfile.firmwareLines = {":00000001FF"};
    ASSERT_TRUE(local.workFolder().WriteFile(kFileName, Str(SavedBlock())));
    ASSERT_EQ(Preserve(r), Took::kRestore);
    ASSERT_TRUE(Restore(r));
    EXPECT_EQ(text.str(),
              "Opened Factory File: sf20140101_120000.mem\n"
              "\nRestoring Factory config..."
              "\n   Using Config Instructions from DLL\n\n"
              "Restoring factory settings ... Done\n");
    EXPECT_TRUE(r.packageProfile.configInstructions.empty());  // not replaced
    // Without instructions the image keeps its own configuration.
    Bytes config(kImageMarker);
    ASSERT_EQ(r.ImageToFlash().ReadAt(kConfig, config.data(), static_cast<std::int32_t>(kImageMarker)), 0);
    EXPECT_EQ(config[0], AppByte(kUsbInfo - kAppStart));
    plain = Take(r.ImageToFlash());
  }
  const Bytes saved = SavedBlock();
  auto poke = [](Snapshot s, std::uint32_t address, const Bytes& bytes) {
    for (auto& [start, data] : s) {
      if (address >= start && address - start + bytes.size() <= data.size()) {
        std::copy(bytes.begin(), bytes.end(), data.begin() + (address - start));
      }
    }
    return s;
  };
  struct Case {
    const char* what;
    std::vector<ConfigInstruction> instructions;
    bool ok;
    Snapshot expected;
  };
  const Case cases[] = {
      {"unknown kind changes nothing", {{kAppStart, kFactory, 'x', 0x1234}}, true, plain},
      {"store takes the low 8 bits", {{kFactory + 0x10, 0, 's', 0x1A5}}, true, poke(plain, kFactory + 0x10, {0xA5})},
      {"copy from the factory block",
       {{kAppStart + 4, kFactory + 0x10, 'c', 4}},
       true,
       poke(plain, kAppStart + 4, Bytes(saved.begin() + 0x10, saved.begin() + 0x14))},
      {"copy up to the last byte of the block",
       {{kAppStart, kFactory + 1016, 'c', 8}},
       true,
       poke(plain, kAppStart, Bytes(8, 0))},  // past the file's end the block is zero
      {"480 ignores both addresses", {{kAppStart, kFactory + 0x100, 'c', 480}}, true, plain},
      {"512 ignores both addresses and copies M - 2 bytes",
       {{kAppStart, kFactory + 0x100, 'c', 512}},
       true,
       poke(poke(plain, kConfig, Bytes(saved.begin() + kT, saved.end())), kConfig + (kSavedLength - kT),
            Bytes(kImageMarker - (kSavedLength - kT), 0))},
      {"copy reaching past the block; later ones not applied",
       {{kAppStart, kFactory + 1020, 'c', 8}, {kFactory + 0x10, 0, 's', 0x1A5}},
       false,
       plain},
      {"copy from below the factory area", {{kAppStart, kFactory - 4, 'c', 4}}, false, plain},
      {"store outside every region", {{0x09000000, 0, 's', 1}, {kFactory + 0x10, 0, 's', 0x1A5}}, false, plain},
      {"earlier ones stay applied",
       {{kFactory + 0x11, 0, 's', 0x77}, {0x09000000, kFactory, 'c', 2}},
       false,
       poke(plain, kFactory + 0x11, {0x77})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::FakeServices local;
    std::stringbuf text;
    Channels ch(&text);
    PreservationRun r(local.services(), ch);
    r.found.factoryTableSize = kT;
    r.found.factory = FactorySource::kSavedFile;
    ASSERT_TRUE(LoadImageAsProgram(r, HexTextFor(StandardImage())));
    r.idsFromPlugin = true;
    r.packageProfile.firmwareLines = {":00000001FF"};
    r.packageProfile.configInstructions = c.instructions;
    ASSERT_TRUE(local.workFolder().WriteFile(kFileName, Str(saved)));
    ASSERT_EQ(Preserve(r), Took::kRestore);
    EXPECT_EQ(Restore(r), c.ok);
    EXPECT_EQ(Take(r.ImageToFlash()), c.expected);
    const std::string tail = c.ok ? "Restoring factory settings ... Done\n"
                                  : "Restoring factory settings ... ERROR - Could not modify File Firmware\n\n";
    EXPECT_EQ(text.str().substr(text.str().size() - std::min(text.str().size(), tail.size())), tail);
    EXPECT_EQ(r.outcome.code, c.ok ? UPD_err_none : UPD_err_hex_write);
    EXPECT_EQ(r.outcome.restartAdvised, !c.ok);
  }
}

TEST_F(FactoryConfigTest, PluginIdsWithoutFirmwareLinesUseTheBuiltInList) {
  LoadImage(StandardImage());
  run.idsFromPlugin = true;  // but the image came from a file
  run.packageProfile.configInstructions = {{kFactory + 0x10, 0, 's', 0x1A5}};
  PutFile(kFileName, SavedBlock());
  ASSERT_TRUE(PreserveAndRestore());
  EXPECT_NE(out.str().find("Using Factory Instructions\n   Done\n\n"), std::string::npos);
  // The package's store would have left 0xA5 here. The built-in list leaves the saved table's
  // byte, 0x11 + 0x10 = 0x21.
  EXPECT_EQ(At(kFactory + 0x10, 1), Bytes{SavedByte(0x10)});
}

// --- From the touchpad -----------------------------------------------------

// A run at the start of the factory steps: the touchpad runs its firmware,
// discovery has read its access offset, no personality file was found, the
// newer sample image of the touchpad's kind is loaded.
struct DeviceRun {
  explicit DeviceRun(sim::TouchpadSettings settings = sim::TouchpadSettings())
      : bus(fake.clock), backend(bus), channels(&out), run(fake.services(), channels) {
    run.link = std::make_unique<ReportLink>(backend, linkClock);
    ReportLink& link = *run.link;
    touchpad = bus.AddTouchpad(settings);
    channels.ApplyNumberFormatting();
    fake.clock.SetUtc({2014, 3, 12, 10, 15, 30});
    connected = link.ConnectToDevice(touchpad->VendorId(), touchpad->ProductId()) == 0;
    run.found.factory = FactorySource::kTouchpad;  // no personality file: the touchpad's own area
    run.found.accessOffset.value = touchpad->AccessOffset();
    for (int i = 0; i < 4; ++i) {
      run.found.accessOffset.bytes[i] = static_cast<std::uint8_t>(run.found.accessOffset.value >> (8 * i));
    }
    run.found.factoryTableSize = settings.factoryTableSize;
    const sim::Variant variant = settings.variant;
    EXPECT_TRUE(LoadImageAsProgram(run, sim::NewerSampleImage(variant).IntelHex()));
    EXPECT_EQ(run.packageProfile.i2cDevice, variant == sim::Variant::kI2c ? 1 : 0);
  }

  // The touchpad's factory area with the image's identity and the access
  // offset merged in, as the run should save it.
  Bytes ExpectedBlock() {
    Bytes block = touchpad->ReadFlash(kFactory, 1024);
    const std::uint32_t t = run.found.factoryTableSize;
    const std::uint32_t a = run.packageProfile.i2cDevice ? 0x080019C0 : kUsbInfo;
    Bytes info(128);
    EXPECT_EQ(run.image->ReadAt(a, info.data(), 128), 0);
    for (std::uint32_t k : {0x00u, 0x01u, 0x02u, 0x03u, 0x1Cu}) block[t + k] = info[k];
    for (std::uint32_t k = 0x11; k <= 0x19; ++k) block[t + k] = info[k];
    for (std::uint32_t k = 0; k < 4; ++k) block[t + 0x44 + k] = run.found.accessOffset.bytes[k];
    return block;
  }

  std::vector<std::string> Folder() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fake.folder()))
      names.push_back(e.path().filename().string());
    return names;
  }

  platform::FakeServices fake;
  reportlink::PlatformLinkClock linkClock{fake.clock};  // outlives the run's link
  sim::HidBus bus;
  sim::InProcessHidBackend backend;
  sim::Touchpad* touchpad = nullptr;
  std::stringbuf out;
  Channels channels;
  PreservationRun run;
  bool connected = false;
};

// Printed by each memory read made on the run's own channels. It starts with a line break, so it
// follows directly on the step's dots. The quiet comparison read leaves no such line.
constexpr char kRead[] = "\nReading Memory Addresses...\n";

TEST(FactoryConfigFromTouchpad, SavedToAFileNamedFromTheUtcTimeAndMergedIntoTheImage) {
  for (sim::Variant variant : {sim::Variant::kUsb, sim::Variant::kI2c}) {
    SCOPED_TRACE(variant == sim::Variant::kUsb ? "USB" : "I2C");
    sim::TouchpadSettings settings;
    settings.variant = variant;
    settings.feedConfig1 = 0x5C;
    DeviceRun d(settings);
    ASSERT_TRUE(d.connected);
    const Bytes expected = d.ExpectedBlock();
    const Bytes before = Bytes(d.touchpad->flash());

    ASSERT_EQ(Preserve(d.run), Took::kRestore);
    EXPECT_EQ(d.out.str(), std::string("Getting current FeedConfig1...") + kRead + "Done\n" +
                               "Getting Device Factory Settings..." + kRead + "Done\n" +
                               "Saving Factory Config TempFile...\n" +
                               "Saved config to file : sf20140312_101530.mem\n");
    EXPECT_TRUE(d.run.kept.feedConfig1.has_value());
    EXPECT_EQ(d.run.kept.feedConfig1.value_or(0), 0x5C);
    EXPECT_EQ(d.run.kept.file.name, "sf20140312_101530.mem");
    EXPECT_EQ(d.run.outcome.code, UPD_err_none);
    // The factory configuration ends at the touchpad's end marker, 0x80 bytes
    // after the 480-byte table.
    std::string content;
    ASSERT_TRUE(d.fake.workFolder().ReadFile("sf20140312_101530.mem", &content));
    EXPECT_EQ(content, Str(Bytes(expected.begin(), expected.begin() + kSavedLength)));
    if (variant == sim::Variant::kI2c) {
      EXPECT_EQ(static_cast<std::uint8_t>(content[kT + 0x11]), 0x2A);
    }
    // Only reads reached the touchpad.
    EXPECT_EQ(d.touchpad->flash(), before);
    EXPECT_EQ(d.touchpad->counters().commandsSeen(sim::cmd::kWriteMemory), 0u);

    d.out.str("");
    ASSERT_TRUE(Restore(d.run));
    EXPECT_EQ(d.out.str(),
              "\nRestoring Factory config..."
              "Using Factory Instructions\n"
              "   Done\n\n"
              "Restoring factory settings ... Done\n");
    // The touchpad's compensation table; its configuration with the new
    // identity for M - 2 bytes, where M is the image's configuration length
    // (behind the saved part: the touchpad's end marker and what follows it);
    // then the image's own end marker; the access offset at 0x0800FE24.
    const std::uint32_t m = sim::kSampleConfigLength;
    Bytes image(1024);
    ASSERT_EQ(d.run.ImageToFlash().ReadAt(kFactory, image.data(), 1024), 0);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + kT), Bytes(expected.begin(), expected.begin() + kT));
    EXPECT_EQ(Bytes(image.begin() + kT, image.begin() + kT + m - 2),
              Bytes(expected.begin() + kT, expected.begin() + kT + m - 2));
    EXPECT_EQ(image[kT + 0x80], 0xFC);  // the touchpad's marker, copied along
    EXPECT_EQ(image[kT + m - 2], 0xFC);
    EXPECT_EQ(image[kT + m - 1], 0xDE);
    EXPECT_EQ(Bytes(image.begin() + 0x224, image.begin() + 0x228),
              Bytes(d.run.kept.accessOffset.bytes.begin(), d.run.kept.accessOffset.bytes.end()));
  }
}

TEST(FactoryConfigFromTouchpad, AConfigurationWithoutEndMarkerIsSavedWhole) {
  DeviceRun d;
  const Bytes filler(1024 - kT - 0x80, 0x55);  // overwrite the end marker and everything behind it
  d.touchpad->PokeFlash(kFactory + kT + 0x80, filler.data(), filler.size());
  const Bytes expected = d.ExpectedBlock();
  ASSERT_EQ(Preserve(d.run), Took::kRestore);
  EXPECT_EQ(d.out.str(),
            std::string("Getting current FeedConfig1...") + kRead + "Done\n" + "Getting Device Factory Settings..." +
                kRead + "Done\n" +
                "\nit appears we got to the end of the FactoryConfig and didn't find any Sentinals: DEFC\n" +
                "Saving Factory Config TempFile...\n" + "Saved config to file : sf20140312_101530.mem\n");
  std::string content;
  ASSERT_TRUE(d.fake.workFolder().ReadFile("sf20140312_101530.mem", &content));
  EXPECT_EQ(content, Str(expected));
  EXPECT_EQ(d.run.kept.factory.length, 1024u);
}

TEST(FactoryConfigFromTouchpad, SaveFailuresEndTheRun) {
  const std::string errorLines =
      "Saving Factory Config TempFile...\n"
      "ERROR - Could not save temp factory config file\n"
      "\nERROR - attempted output file is all zeros\n";
  {
    SCOPED_TRACE("access offset 0x1FFF4000 holds a zero byte");
    sim::TouchpadSettings settings;
    settings.factoryTableSize = 0x2AC;
    DeviceRun d(settings);
    ASSERT_EQ(d.run.kept.accessOffset.bytes[0], 0);
    EXPECT_EQ(Preserve(d.run), Took::kEndRun);
    const std::string text = d.out.str();
    ASSERT_GE(text.size(), errorLines.size());
    EXPECT_EQ(text.substr(text.size() - errorLines.size()), errorLines);
    EXPECT_EQ(d.run.outcome.code, UPD_err_factory_file_save);
    EXPECT_TRUE(d.run.outcome.restartAdvised);
    EXPECT_TRUE(d.Folder().empty());
    EXPECT_TRUE(d.run.kept.file.name.empty());
  }
  {
    SCOPED_TRACE("a file of that name exists");
    DeviceRun d;
    ASSERT_TRUE(d.fake.workFolder().WriteFile("sf20140312_101530.mem", "someone else's"));
    EXPECT_EQ(Preserve(d.run), Took::kEndRun);
    const std::string text = d.out.str();
    EXPECT_EQ(text.substr(text.size() - errorLines.size()), errorLines);
    EXPECT_EQ(d.run.outcome.code, UPD_err_factory_file_save);
    std::string content;
    ASSERT_TRUE(d.fake.workFolder().ReadFile("sf20140312_101530.mem", &content));
    EXPECT_EQ(content, "someone else's");
    EXPECT_TRUE(d.run.kept.file.name.empty());  // never names a file this run did not make
  }
}

TEST(FactoryConfigFromTouchpad, ReadFailuresEndTheRun) {
  struct Case {
    const char* what;
    std::uint64_t firstFailingGet;
    std::string start;  // FeedConfig1 was read when "Done" follows its line
  };
  const Case cases[] = {
      {"FeedConfig1", 1, std::string("Getting current FeedConfig1...") + kRead},
      {"factory settings", 2,
       std::string("Getting current FeedConfig1...") + kRead + "Done\nGetting Device Factory Settings..." + kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRun d;
    d.touchpad->settings().faults.failGetFeature = {c.firstFailingGet, 1000};
    EXPECT_EQ(Preserve(d.run), Took::kEndRun);
    const std::string text = d.out.str();
    EXPECT_EQ(text.substr(0, c.start.size()), c.start);
    const std::string end = "\nERROR - Cannot read memory location\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    EXPECT_EQ(d.run.outcome.code, UPD_err_cannot_read_memory);
    EXPECT_TRUE(d.run.outcome.restartAdvised);
    EXPECT_TRUE(d.Folder().empty());
  }
}

TEST(FactoryConfigFromTouchpad, AnImageWithoutItsInformationBlockCannotBeRead) {
  DeviceRun d;
  d.run.packageProfile.i2cDevice = 1;  // looks at 0x080019C0, which a USB image does not hold
  EXPECT_EQ(Preserve(d.run), Took::kEndRun);
  const std::string text = d.out.str();
  const std::string end =
      "Getting Device Factory Settings...\nReading Memory Addresses...\nDone\n"
      "\nERROR - Cannot read file location\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  EXPECT_EQ(d.run.outcome.code, UPD_err_cannot_read_file);
  EXPECT_TRUE(d.run.outcome.restartAdvised);
  EXPECT_TRUE(d.Folder().empty());
}

TEST(FactoryConfigFromTouchpad, TheNextRunRestoresTheSameFactoryDataFromTheFile) {
  DeviceRun first;
  ASSERT_EQ(Preserve(first.run), Took::kRestore);
  ASSERT_TRUE(Restore(first.run));

  // The update did not finish; the next run finds the file at discovery.
  DeviceRun second;
  std::string content;
  ASSERT_TRUE(first.fake.workFolder().ReadFile(first.run.kept.file.name, &content));
  ASSERT_TRUE(second.fake.workFolder().WriteFile(first.run.kept.file.name, content));
  second.run.found.factory = FactorySource::kSavedFile;
  second.run.found.personalityFileName = first.run.kept.file.name;  // as discovery found it
  const std::uint64_t answersBefore = second.touchpad->counters().memoryAnswers;
  ASSERT_EQ(Preserve(second.run), Took::kRestore);
  EXPECT_EQ(second.run.kept.accessOffset.value, first.run.kept.accessOffset.value);
  ASSERT_TRUE(Restore(second.run));
  // The touchpad's own area was looked at and found to be the file's: the
  // file is what the run restores, and no new file was saved.
  EXPECT_GT(second.touchpad->counters().memoryAnswers, answersBefore);
  EXPECT_FALSE(second.run.kept.feedConfig1.has_value());
  EXPECT_NE(second.out.str().find("Opened Factory File: " + first.run.kept.file.name), std::string::npos);
  EXPECT_EQ(second.fake.files().List("sf*.mem").entries.size(), 1u);

  Bytes a(1024);
  Bytes b(1024);
  ASSERT_EQ(first.run.ImageToFlash().ReadAt(kFactory, a.data(), 1024), 0);
  ASSERT_EQ(second.run.ImageToFlash().ReadAt(kFactory, b.data(), 1024), 0);
  // The same up to the end of the saved configuration; behind it the first
  // run copied the touchpad's bytes, the second the zeros past the file.
  EXPECT_EQ(Bytes(a.begin(), a.begin() + kSavedLength), Bytes(b.begin(), b.begin() + kSavedLength));
  EXPECT_EQ(b[kT + sim::kSampleConfigLength - 2], 0xFC);
  EXPECT_EQ(b[kSavedLength], 0x00);
}

}  // namespace
}  // namespace gleam
