// Which saved calibration a run trusts. A personality file in the working
// folder may be another touchpad's (a shared folder), or no file at all (a
// FIFO, a device, a folder); a copy in the state folder may have been
// planted by another user. Whatever is found, the touchpad ends with its own
// calibration whenever it can still be had, and nothing hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "platform/fake/temp_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/faulty_files.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;
constexpr std::uint32_t kFactoryArea = 0x0800FC00;
constexpr std::uint32_t kT = 480;
constexpr std::uint32_t kOffset = 0x1FFF3D54 + kT;

// What sits under the newest personality file name.
enum class Planted {
  kOtherTouchpad,     // a valid file saved from another touchpad
  kEqual,             // what this run would save from this touchpad
  kOtherWithBadArea,  // another touchpad's file; this touchpad's area has a zero check byte
  kDeviceLink,        // a symbolic link to /dev/urandom
  kOversized,         // 1025 bytes
  kFifo,              // a FIFO without a writer
  kFolder,            // a folder
  kLinkToFile,        // a symbolic link to this touchpad's valid file elsewhere
  kByNobody,          // this touchpad's valid file, written by the user nobody (needs root)
};

// The user nobody's uid (65534 where there is none to ask).
unsigned NobodyUid() {
#ifndef _WIN32
  const passwd* nobody = getpwnam("nobody");
  if (nobody != nullptr) return nobody->pw_uid;
#endif
  return 65534;
}

// Where the calibration the touchpad ends with came from.
enum class Ends { kOwnFromTouchpad, kFromFile, kPlaceholder };

class PersonalityTrustRunTest : public WholeRunTest {
 protected:
  void SetUp() override { image = sim::NewerSampleImage(sim::Variant::kUsb); }

  // The saved form of a factory area, as a run with `image` writes it.
  std::vector<std::uint8_t> SavedForm(const std::vector<std::uint8_t>& area) const {
    std::size_t length = 0;
    std::vector<std::uint8_t> block =
        SavedFactoryBlock(area, image.regions, kT, InfoBlockAddress(false), kOffset, &length);
    block.resize(length);
    return block;
  }
  std::vector<std::uint8_t> OtherTouchpadsFile() const {
    sim::TouchpadSettings other;
    other.serialNumber = 0x00BEEF01;  // other calibration data
    return SavedForm(sim::Touchpad::MakeFactoryArea(other));
  }

  // Puts `what` under `path`; the bytes a file of that kind holds, if any.
  std::vector<std::uint8_t> Plant(Planted what, const std::string& path, const std::vector<std::uint8_t>& own) {
    std::vector<std::uint8_t> content;
    switch (what) {
      case Planted::kOtherTouchpad:
      case Planted::kOtherWithBadArea: content = OtherTouchpadsFile(); break;
      case Planted::kEqual: content = SavedForm(own); break;
      case Planted::kOversized:
        content = SavedForm(own);
        content.resize(1025, 0x5A);
        break;
#ifndef _WIN32
      case Planted::kDeviceLink: EXPECT_EQ(symlink("/dev/urandom", path.c_str()), 0); return {};
      case Planted::kFifo: EXPECT_EQ(mkfifo(path.c_str(), 0644), 0); return {};
#else
      case Planted::kDeviceLink:
      case Planted::kFifo: ADD_FAILURE() << "no such file kind here"; return {};
#endif
      case Planted::kFolder: EXPECT_TRUE(std::filesystem::create_directory(path)); return {};
#ifndef _WIN32
      case Planted::kLinkToFile: {
        // The link's target holds a valid file; the link itself is all the
        // folder holds.
        const std::string target = linkTargets.PathOf("elsewhere.mem");
        const std::vector<std::uint8_t> valid = SavedForm(own);
        EXPECT_TRUE(linkTargets.WriteFile("elsewhere.mem", std::string(valid.begin(), valid.end())));
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
        return {};
      }
      case Planted::kByNobody: content = SavedForm(own); break;
#else
      case Planted::kLinkToFile:
      case Planted::kByNobody: ADD_FAILURE() << "no such file kind here"; return {};
#endif
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
      EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
      std::fclose(f);
    }
#ifndef _WIN32
    if (what == Planted::kByNobody) {
      const passwd* nobody = getpwnam("nobody");
      EXPECT_NE(nobody, nullptr);
      if (nobody != nullptr) {
        EXPECT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      }
    }
#endif
    return content;
  }
  platform::TempFolder linkTargets;

  // A run on a touchpad running its firmware, from the confirmation on.
  std::string FirmwareDiscovery(const std::string& found) const {
    std::string s = StartToStatus(run) + "Done\n" + I2cPrompts(0x2A, 0x0001, 7);
    if (!found.empty()) s += FoundPersonalityFile(found);
    return s + AccessOffsetRead() + AccessOffsetLines(kOffset, kT) + DeviceInfoRead() + CompatibilityStart() +
           CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) + CompatibilityConfirmed() +
           VersionLines(5, 2, 5, 3, true);
  }
  std::string UpdateAndVerify() const {
    return Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
           WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + CleanVerification(run, 0x0503);
  }
  // The end of a run whose calibration came from the touchpad (FeedConfig1
  // read, so written back) or from a file (not read: one line says so).
  std::string EndFromTouchpad(std::uint8_t feedConfig1) const {
    return CleanEnd(feedConfig1) + SuccessLine(5, 3) + ExitPrompt(false);
  }
  std::string EndFromFile(std::uint8_t feedConfig1) const {
    return kAnyText + "\n" + ReadMemoryStart() + FeedConfig1Reads(feedConfig1) + "Done\n" + DeletingTempFile() +
           Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  }

  // A run on a touchpad that starts in its bootloader; `found` and
  // `preservation` as in the run, `beforeFound` the lines that discovery
  // writes about the state folder before it.
  std::string BootloaderRun(const std::string& beforeFound, const std::string& found,
                            const std::string& preservation) const {
    std::string s = Banner(kVersionText) + FileLoad(run.path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
                    ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) +
                    StatusPrint(0x5AC3, 4, 0, 0x10) + " Bootloader connected\n" + "Done\n" +
                    I2cPrompts(0x2A, 0x0001, 7) + beforeFound;
    if (found.empty()) {
      // Nothing to restore: straight on to bootloader entry.
      return s + preservation + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() + FormatRegions(image.regions) +
             WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() + VerifyingReconnect(kVeltor, 0xE000) +
             ReconnectSuccessful() + VerifyingOffset(0) + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
    }
    return s + FoundPersonalityFile(found) + AccessOffsetLines(0, kT) + VersionLines(0, 0, 5, 3, false) +
           Confirmation(false) + preservation + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) +
           FormatImage() + FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) +
           Reset() + VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + VerifyingOffset(0) + kAnyText +
           "\n" + "Done\n" + DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(false);
  }

  sim::SampleImage image;
  FirmwareRun run;
};

// A test name from a case's description: "a link to a device" -> ALinkToADevice.
std::string CaseName(const char* what) {
  std::string name;
  bool upper = true;
  for (const char* p = what; *p != '\0'; ++p) {
    const char ch = *p;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      name += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

std::string ForeignWarning(const std::string& name) {
  return "WARNING - Personality File " + name +
         " does not hold this touchpad's factory configuration: saving the touchpad's own, and leaving the file as "
         "it is\n";
}
std::string NotRegular(const std::string& name) {
  return "\nInvalid Personality File\n\nNot a regular file, left in place: " + name + "\n" +
         "Reading the factory configuration from the touchpad instead\n";
}
std::string Corrupt(const std::string& name) {
  return "\nInvalid Personality File\n\nDeleting corrupt Personality File.." + name + "\n" +
         "Reading the factory configuration from the touchpad instead\n";
}
std::string Untrusted(const std::string& name) {
  return "\nInvalid Personality File\n\nNot to be trusted, left in place: " + name +
         ": it belongs to another user (uid " + std::to_string(NobodyUid()) + ")\n" +
         "Reading the factory configuration from the touchpad instead\n";
}
std::string Skipping(const std::string& name, const std::string& why) {
  return "WARNING - Skipping the state folder's copy " + name + ": " + why + "\n";
}

// ---- the working folder, the touchpad running its firmware ----------------

#ifndef _WIN32
bool NeedsRoot(Planted planted) { return planted == Planted::kByNobody; }
#endif

struct FolderCase {
  const char* what;
  Planted planted;
  bool found;          // discovery reports the file
  Ends ends;           // where the touchpad's calibration comes from
  bool planted_stays;  // the planted thing is still there afterwards
  const char* lines;   // "foreign", "file", "not-regular", "corrupt" or "" before the preservation
};

class WorkingFolderTrust : public PersonalityTrustRunTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(WorkingFolderTrust, TheTouchpadKeepsItsOwnCalibration) {
  const FolderCase& c = GetParam();
#ifdef _WIN32
  if (c.planted == Planted::kDeviceLink || c.planted == Planted::kFifo || c.planted == Planted::kLinkToFile ||
      c.planted == Planted::kByNobody) {
    GTEST_SKIP() << "a POSIX file kind";
  }
#else
  if (NeedsRoot(c.planted) && geteuid() != 0) GTEST_SKIP() << "another user's file needs root to set up";
#endif
  AddTouchpad();
  if (c.planted == Planted::kOtherWithBadArea) {
    const std::uint8_t zero = 0;
    touchpad->PokeFlash(kFactoryArea + kT + 0x48, &zero, 1);  // one of the check bytes
  }
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(kFactoryArea, 1024);
  const std::uint8_t feedConfig1 = touchpad->ram()[4];
  run.path = WriteImage(image);
  const std::string name = "sf20250101_120000.mem";
  const std::vector<std::uint8_t> content = Plant(c.planted, fake.workFolder().PathOf(name), factoryBefore);

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  const std::string saved = PersonalityNameAt(1);
  const std::string lines = c.lines;
  std::string expected = FirmwareDiscovery(c.found ? name : "") + Confirmation(false);
  if (lines == "file") {
    expected += PreservationFromFile(name) + UpdateAndVerify() + EndFromFile(feedConfig1);
  } else {
    if (lines == "foreign") expected += ForeignWarning(name);
    if (lines == "not-regular") expected += NotRegular(name);
    if (lines == "corrupt") expected += Corrupt(name);
    if (lines == "untrusted") expected += Untrusted(name);
    expected += PreservationFromTouchpad(saved) + UpdateAndVerify() + EndFromTouchpad(feedConfig1);
  }
  EXPECT_TRUE(TranscriptMatches(expected, r.transcript)) << c.what;
  EXPECT_EQ(r.exitStatus, 0) << c.what;
  if (c.ends == Ends::kOwnFromTouchpad) {
    ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, kT, false);
  } else {
    ExpectUpdatedFromFile(*touchpad, image, content, kT, false, /*fromRunningFirmware=*/true);
  }
  // The run deletes only the file it saved or used; the planted one stays.
  EXPECT_EQ(PersonalityFiles(), c.planted_stays ? std::vector<std::string>{name} : std::vector<std::string>{})
      << c.what;
  if (c.planted == Planted::kOtherTouchpad) {
    // Left for the touchpad it belongs to, byte for byte.
    EXPECT_EQ(ReadWorkFile(name), content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingFolderTrust,
    ::testing::Values(
        FolderCase{"another touchpad's file", Planted::kOtherTouchpad, true, Ends::kOwnFromTouchpad, true, "foreign"},
        FolderCase{"this touchpad's file", Planted::kEqual, true, Ends::kFromFile, false, "file"},
        // Nothing better to be had: the file is used as it always was.
        FolderCase{"an unacceptable touchpad area", Planted::kOtherWithBadArea, true, Ends::kFromFile, false, "file"},
        FolderCase{"a link to a device", Planted::kDeviceLink, true, Ends::kOwnFromTouchpad, true, "not-regular"},
        FolderCase{"a file over 1024 bytes", Planted::kOversized, true, Ends::kOwnFromTouchpad, false, "corrupt"},
        FolderCase{"a FIFO", Planted::kFifo, true, Ends::kOwnFromTouchpad, true, "not-regular"},
        FolderCase{"a folder", Planted::kFolder, false, Ends::kOwnFromTouchpad, true, ""},
        // Anyone who may write the folder may plant a link to any file:
        // it is never followed, whatever it leads to.
        FolderCase{"a link to a valid file", Planted::kLinkToFile, true, Ends::kOwnFromTouchpad, true, "not-regular"},
        FolderCase{"a valid file of another user", Planted::kByNobody, true, Ends::kOwnFromTouchpad, true,
                   "untrusted"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return CaseName(info.param.what); });

// ---- the state folder ----------------------------------------------------

// While the touchpad runs its firmware the state folder is not looked at:
// the touchpad's own area is read and saved as in every first run.
TEST_F(PersonalityTrustRunTest, AStateCopyNeverReplacesTheAreaOfARunningTouchpad) {
  AddTouchpad();
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(kFactoryArea, 1024);
  const std::uint8_t feedConfig1 = touchpad->ram()[4];
  run.path = WriteImage(image);
  Plant(Planted::kOtherTouchpad, fake.stateFolder().PathOf("sf29991231_235959.mem"), factoryBefore);

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\ny  ");

  EXPECT_TRUE(TranscriptMatches(FirmwareDiscovery("") + Confirmation(false) +
                                    PreservationFromTouchpad(PersonalityNameAt(1)) + UpdateAndVerify() +
                                    EndFromTouchpad(feedConfig1),
                                r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, kT, false);
  EXPECT_EQ(StateFiles(), std::vector<std::string>{"sf29991231_235959.mem"});
}

// A touchpad found in its bootloader cannot give its area back: the newest
// usable copy is all there is. This touchpad's own copy is the older one; a
// newer thing under a copy's name is passed over unless it is usable.
struct StateCase {
  const char* what;
  Planted planted;
  const char* skipLine;  // why the planted copy is passed over, "" for silently
  bool plantedUsed;      // the planted copy is restored (nothing can tell it apart)
};

class StateFolderTrust : public PersonalityTrustRunTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateFolderTrust, TheNewestUsableCopyIsRestored) {
  const StateCase& c = GetParam();
#ifdef _WIN32
  if (c.planted == Planted::kDeviceLink || c.planted == Planted::kFifo) GTEST_SKIP() << "a POSIX file kind";
#endif
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  run.path = WriteImage(image);
  const std::vector<std::uint8_t> ownArea = sim::Touchpad::MakeFactoryArea(settings);
  const std::string ownName = "sf20251231_235959.mem";
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.stateFolder().PathOf(ownName), ownArea);
  const std::string planted = "sf29991231_235959.mem";
  const std::vector<std::uint8_t> content = Plant(c.planted, fake.stateFolder().PathOf(planted), ownArea);

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string used = c.plantedUsed ? planted : ownName;
  const std::string skip = *c.skipLine != '\0' ? Skipping(planted, c.skipLine) : "";
  EXPECT_TRUE(TranscriptMatches(BootloaderRun(skip, used, PreservationFromFile(used)), r.transcript)) << c.what;
  EXPECT_EQ(r.exitStatus, 3010) << c.what;
  ExpectUpdatedFromFile(*touchpad, image, c.plantedUsed ? content : own, kT, false);
  // The copy used is deleted after the verified update; the rest stay.
  std::vector<std::string> left = {ownName, planted};
  left.erase(std::find(left.begin(), left.end(), used));
  EXPECT_EQ(StateFiles(), left) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, StateFolderTrust,
                         ::testing::Values(
                             // The bootloader cannot tell another touchpad's valid copy from its
                             // own: only a running touchpad can be compared with a file.
                             StateCase{"another touchpad's copy", Planted::kOtherTouchpad, "", true},
                             StateCase{"this touchpad's newer copy", Planted::kEqual, "", true},
                             StateCase{"a link to a device", Planted::kDeviceLink, "not a regular file", false},
                             StateCase{"a file over 1024 bytes", Planted::kOversized, "", false},
                             StateCase{"a FIFO", Planted::kFifo, "not a regular file", false},
                             StateCase{"a folder", Planted::kFolder, "", false}),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return CaseName(info.param.what); });

#ifndef _WIN32
// Copies that another local user could have written or planted are never
// restored: one written by the user nobody, one that everybody may write, and
// a state folder that everybody may write (as an umask of 000 once made it).
struct OwnerCase {
  const char* what;
  bool openFolder;     // the state folder is mode 0777
  bool byNobody;       // the planted copy is written by the user nobody
  mode_t plantedMode;  // its mode
  const char* plantedWhy;
  const char* ownWhy;  // why this touchpad's own copy is passed over too, "" when it is not
};

class StateFolderOwners : public PersonalityTrustRunTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(StateFolderOwners, CopiesOtherUsersCouldHaveWrittenAreNeverRestored) {
  const OwnerCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root to set up";
  sim::TouchpadSettings settings;
  settings.startInBootloader = true;
  AddTouchpad(settings);
  run.path = WriteImage(image);
  const std::string state = fake.stateFolder().path();
  ASSERT_EQ(chmod(state.c_str(), c.openFolder ? 0777 : 0700), 0);
  const std::vector<std::uint8_t> ownArea = sim::Touchpad::MakeFactoryArea(settings);
  const std::string ownName = "sf20251231_235959.mem";
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.stateFolder().PathOf(ownName), ownArea);
  const std::string planted = "sf29991231_235959.mem";
  const std::string plantedPath = fake.stateFolder().PathOf(planted);
  const std::vector<std::uint8_t> foreign = OtherTouchpadsFile();
  if (c.byNobody) {
    // Another user writes it: straight into an open folder, or into a folder
    // of their own from which it is moved in (its owner stays).
    platform::TempFolder drop;
    ASSERT_EQ(chmod(drop.path().c_str(), 0777), 0);
    const std::string where = c.openFolder ? plantedPath : drop.PathOf(planted);
    const testsupport::AsNobody wrote = testsupport::RunAsNobody([&] {
      std::FILE* f = std::fopen(where.c_str(), "wb");
      if (f == nullptr) return false;
      const bool ok = std::fwrite(foreign.data(), 1, foreign.size(), f) == foreign.size();
      return std::fclose(f) == 0 && ok;
    });
    ASSERT_EQ(wrote, testsupport::AsNobody::kPassed);
    if (!c.openFolder) {
      ASSERT_EQ(std::rename(where.c_str(), plantedPath.c_str()), 0);
    }
  } else {
    Plant(Planted::kOtherTouchpad, plantedPath, ownArea);
  }
  ASSERT_EQ(chmod(plantedPath.c_str(), c.plantedMode), 0);

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  std::string skips = Skipping(planted, c.plantedWhy);
  if (*c.ownWhy != '\0') {
    // Nothing in that folder can be trusted, this touchpad's copy included:
    // the run stops rather than flash the image's placeholder calibration.
    skips += Skipping(ownName, c.ownWhy);
    EXPECT_TRUE(TranscriptMatches(
        Banner(kVersionText) + FileLoad(run.path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
            ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
            " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + skips +
            "\nERROR - Cannot read the saved factory configuration: the state folder's " + planted + ": " +
            c.plantedWhy + "\n" + kAnyLines + NotCompleted(true) + ExitPrompt(false),
        r.transcript));
    EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
    EXPECT_NE(r.exitStatus, 3010);
    EXPECT_TRUE(std::filesystem::exists(fake.stateFolder().PathOf(ownName)));
  } else {
    EXPECT_TRUE(TranscriptMatches(BootloaderRun(skips, ownName, PreservationFromFile(ownName)), r.transcript));
    ExpectUpdatedFromFile(*touchpad, image, own, kT, false);
    EXPECT_EQ(r.exitStatus, 3010);
  }
  EXPECT_TRUE(std::filesystem::exists(plantedPath));  // left where it is
  ASSERT_EQ(chmod(state.c_str(), 0700), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFolderOwners,
    ::testing::Values(OwnerCase{"written by another user", false, true, 0644, "owned by another user", ""},
                      OwnerCase{"writable by everybody", false, false, 0666, "writable by other users", ""},
                      // The folder is looked at first: nothing in it is trusted.
                      OwnerCase{"in a folder everybody may write", true, true, 0644,
                                "the state folder is writable by other users",
                                "the state folder is writable by other users"}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return CaseName(info.param.what); });
#endif

// ---- a look that fails is never "nothing there" ---------------------------

// The touchpad sits in its bootloader after an interrupted update; the saved
// files are the only copy of its calibration. Whatever the machine's files
// do, the run either restores the touchpad's own calibration or stops before
// the touchpad is touched, every file kept; the next run then restores it.
class CalibrationLookRunTest : public PersonalityTrustRunTest {
 protected:
  void SetUp() override {
    PersonalityTrustRunTest::SetUp();
    settings.startInBootloader = true;
    AddTouchpad(settings);
    run.path = WriteImage(image);
    ownArea = sim::Touchpad::MakeFactoryArea(settings);
  }

  // A run stopped at the factory step (a working-folder file was found at
  // discovery), or at discovery itself, with `stop` as its verbose lines.
  std::string StoppedAtFactoryStep(const std::string& found, const std::string& stop) const {
    return Banner(kVersionText) + FileLoad(run.path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
           ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
           " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + FoundPersonalityFile(found) +
           AccessOffsetLines(0, kT) + VersionLines(0, 0, 5, 3, false) + Confirmation(false) + stop + kAnyLines +
           NotCompleted(true) + ExitPrompt(false);
  }
  std::string StoppedAtDiscovery(const std::string& stop) const {
    return Banner(kVersionText) + FileLoad(run.path) + ConnectingToDevice() + UsbPrompts(kVeltor, 0xE000) +
           ConnectLoop(kVeltor, 0xE000, kVeltor, 0xD0C0, 1, Found::kBootloader) + StatusPrint(0x5AC3, 4, 0, 0x10) +
           " Bootloader connected\n" + "Done\n" + I2cPrompts(0x2A, 0x0001, 7) + stop + kAnyLines + NotCompleted(true) +
           ExitPrompt(false);
  }
  static std::string StopLine(const std::string& what, const std::string& reason) {
    return "\nERROR - Cannot read the saved factory configuration: " + what + ": " + reason + "\n";
  }
  // Standard error's two lines for the stop: why, and what to do next.
  static std::string StopError(const std::string& what, const std::string& reason) {
    return "gleam: cannot read the saved factory calibration (" + what + ": " + reason +
           "); nothing was written to the touchpad and every saved file is kept\n"
           "gleam: fix the file or the disk and run the same command again in this folder (/r updates without "
           "restoring the calibration)\n";
  }

  // The stopped run left the touchpad as it was, and the next run, with
  // the machine's faults gone, restores the touchpad's own calibration.
  void ExpectUntouchedThenRestored(const RunResult& stopped, const std::vector<std::uint8_t>& flashBefore,
                                   const std::vector<std::uint8_t>& own) {
    EXPECT_NE(stopped.exitStatus, 0);
    EXPECT_NE(stopped.exitStatus, 3010);
    EXPECT_EQ(touchpad->flash(), flashBefore) << "the touchpad was written to";
    EXPECT_EQ(touchpad->counters().commandsSeen(sim::cmd::kFormatImage), 0u);
    fake.UseFiles(fake.files());
    fake.UseStateFiles(&fake.stateFiles());
    const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");
    EXPECT_EQ(r.exitStatus, 3010) << r.transcript;
    ExpectUpdatedFromFile(*touchpad, image, own, kT, false);
  }

  sim::TouchpadSettings settings;
  std::vector<std::uint8_t> ownArea;
  const std::string ownName = "sf20251231_235959.mem";
};

TEST_F(CalibrationLookRunTest, AWorkingFolderThatCannotBeListedStopsTheRunAtDiscovery) {
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.workFolder().PathOf(ownName), ownArea);
  testsupport::FaultyFiles faulty(fake.files());
  // The first listing is the plug-in search; the personality search's fails.
  faulty.Arm(testsupport::FileFault::kList, 2, 0);
  fake.UseFiles(faulty);
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string reason = "cannot list it: Input/output error";
  EXPECT_TRUE(TranscriptMatches(StoppedAtDiscovery(StopLine("the working folder", reason)), r.transcript));
  EXPECT_EQ(r.errors, StopError("the working folder", reason));
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{ownName});
  ExpectUntouchedThenRestored(r, flashBefore, own);
}

TEST_F(CalibrationLookRunTest, UnreadableFilesAreKeptAndStopTheRunAtTheFactoryStep) {
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.workFolder().PathOf(ownName), ownArea);
  Plant(Planted::kEqual, fake.stateFolder().PathOf(ownName), ownArea);
  testsupport::FaultyFiles work(fake.files());
  testsupport::FaultyFiles state(fake.stateFiles());
  work.Arm(testsupport::FileFault::kRead, 1, 0);
  state.Arm(testsupport::FileFault::kRead, 1, 0);
  fake.UseFiles(work);
  fake.UseStateFiles(&state);
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string reason = "Input/output error";
  EXPECT_TRUE(TranscriptMatches(
      StoppedAtFactoryStep(ownName, "\nInvalid Personality File\n\nCannot read it, left in place: " + ownName + ": " +
                                        reason + "\n" + "WARNING - Cannot read the state folder's copy " + ownName +
                                        ": " + reason + "\n" + StopLine(ownName, reason)),
      r.transcript));
  EXPECT_EQ(r.errors, StopError(ownName, reason));
  EXPECT_TRUE(work.DeletedUnseen().empty());
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{ownName});
  EXPECT_EQ(StateFiles(), std::vector<std::string>{ownName});
  ExpectUntouchedThenRestored(r, flashBefore, own);
}

// A machine without a state copy: the working folder's file is all there is.
TEST_F(CalibrationLookRunTest, AWorkingFolderFileThatCannotBeReadIsNeverDeleted) {
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.workFolder().PathOf(ownName), ownArea);
  fake.UseStateFiles(nullptr);
  testsupport::FaultyFiles work(fake.files());
  work.Arm(testsupport::FileFault::kOpen, 1, 0);
  fake.UseFiles(work);
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  EXPECT_NE(r.errors.find("cannot read the saved factory calibration (" + ownName + ": "), std::string::npos)
      << r.errors;
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{ownName});
  ExpectUntouchedThenRestored(r, flashBefore, own);
}

#ifndef _WIN32
// A file another user could have written (a folder used by root through
// sudo, a shared package folder) is never restored: with nothing else, the
// run stops and says how to make the file usable if it is the user's own.
TEST_F(CalibrationLookRunTest, AnotherUsersFileIsNeverRestoredAndStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root to set up";
  fake.UseStateFiles(nullptr);
  const std::vector<std::uint8_t> own = Plant(Planted::kByNobody, fake.workFolder().PathOf(ownName), ownArea);
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string why = "it belongs to another user (uid " + std::to_string(NobodyUid()) + ")";
  EXPECT_TRUE(TranscriptMatches(
      StoppedAtFactoryStep(ownName, "\nInvalid Personality File\n\nNot to be trusted, left in place: " + ownName +
                                        ": " + why + "\n" + StopLine(ownName, why)),
      r.transcript));
  EXPECT_EQ(r.errors, "gleam: not using the personality file " + ownName + ": " + why +
                          "; only files of root, of the running user or of the folder's owner, that no other user "
                          "may write, are used (chown, chmod go-w)\n" +
                          StopError(ownName, why));
  // The user takes the file as theirs, and the next run restores it.
  ASSERT_EQ(chown(fake.workFolder().PathOf(ownName).c_str(), 0, 0), 0);
  ExpectUntouchedThenRestored(r, flashBefore, own);
}
#endif

// Newer junk under a personality file's name (anyone who can write the
// folder can put it there) does not hide the touchpad's own older file.
struct JunkCase {
  const char* what;
  bool fifo;        // a FIFO, else an empty file
  bool junkStays;   // an empty file is read and found unusable: deleted as corrupt
  const char* why;  // the line for the junk
};

class NewerJunk : public CalibrationLookRunTest, public ::testing::WithParamInterface<JunkCase> {};

TEST_P(NewerJunk, TheOlderValidFileIsRestored) {
  const JunkCase& c = GetParam();
#ifdef _WIN32
  if (c.fifo) GTEST_SKIP() << "a POSIX file kind";
#endif
  fake.UseStateFiles(nullptr);
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.workFolder().PathOf(ownName), ownArea);
  const std::string junk = "sf29991231_235959.mem";
#ifndef _WIN32
  if (c.fifo) {
    ASSERT_EQ(mkfifo(fake.workFolder().PathOf(junk).c_str(), 0644), 0);
  } else
#endif
  {
    ASSERT_TRUE(fake.workFolder().WriteFile(junk, ""));
  }

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string invalid = "\nInvalid Personality File\n\n" + std::string(c.why) + junk + "\n";
  EXPECT_TRUE(TranscriptMatches(BootloaderRun("", junk, invalid + PreservationFromFile(ownName)), r.transcript))
      << c.what;
  EXPECT_EQ(r.exitStatus, 3010);
  ExpectUpdatedFromFile(*touchpad, image, own, kT, false);
  EXPECT_EQ(PersonalityFiles(), c.junkStays ? std::vector<std::string>{junk} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, NewerJunk,
                         ::testing::Values(JunkCase{"an empty file", false, false,
                                                    "Deleting corrupt Personality File.."},
                                           JunkCase{"a FIFO", true, true, "Not a regular file, left in place: "}),
                         [](const ::testing::TestParamInfo<JunkCase>& info) { return CaseName(info.param.what); });

// Another touchpad's valid file, named newer, in the working folder: this
// machine's own copy of the touchpad's calibration wins.
TEST_F(CalibrationLookRunTest, TheMachinesCopyWinsOverADifferingWorkingFolderFile) {
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.stateFolder().PathOf(ownName), ownArea);
  const std::string stranger = "sf29991231_235959.mem";
  const std::vector<std::uint8_t> foreign = Plant(Planted::kOtherTouchpad, fake.workFolder().PathOf(stranger), ownArea);

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string kept = "WARNING - Personality File " + stranger +
                           " differs from this machine's copy of the touchpad's factory configuration: restoring the "
                           "copy, and leaving the file as it is\n";
  EXPECT_TRUE(TranscriptMatches(BootloaderRun("", stranger, kept + PreservationFromFile(ownName)), r.transcript));
  EXPECT_EQ(r.exitStatus, 3010);
  ExpectUpdatedFromFile(*touchpad, image, own, kT, false);
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{stranger});
  EXPECT_EQ(ReadWorkFile(stranger), foreign);
  EXPECT_TRUE(StateFiles().empty());  // the copy used is deleted after the verified update
}

// A service bench keeps copies of several touchpads: which is this one's
// cannot be told, and the run stops naming both files.
TEST_F(CalibrationLookRunTest, CopiesOfSeveralTouchpadsAndADifferingFileStopTheRun) {
  const std::vector<std::uint8_t> own = Plant(Planted::kEqual, fake.stateFolder().PathOf(ownName), ownArea);
  const std::string otherCopy = "sf20240101_000000.mem";
  Plant(Planted::kOtherTouchpad, fake.stateFolder().PathOf(otherCopy), ownArea);
  const std::string stranger = "sf29991231_235959.mem";
  sim::TouchpadSettings third;
  third.serialNumber = 0x00FACE02;  // neither this touchpad (the default) nor the other
  const std::vector<std::uint8_t> thirdFile = SavedForm(sim::Touchpad::MakeFactoryArea(third));
  ASSERT_TRUE(fake.workFolder().WriteFile(stranger, std::string(thirdFile.begin(), thirdFile.end())));
  const std::vector<std::uint8_t> flashBefore = touchpad->flash();

  const RunResult r = Run({"/v", run.path}, "\n\n\n\n\n  ");

  const std::string what = stranger + " and the state folder's " + ownName;
  const std::string reason = "they differ, and the state folder holds the calibrations of more than one touchpad";
  EXPECT_TRUE(TranscriptMatches(StoppedAtFactoryStep(stranger, StopLine(what, reason)), r.transcript));
  EXPECT_EQ(r.errors, StopError(what, reason));
  EXPECT_EQ(PersonalityFiles(), std::vector<std::string>{stranger});
  EXPECT_EQ(StateFiles(), (std::vector<std::string>{otherCopy, ownName}));
  // The next run is told which copy to take by the user: here, the stranger's
  // file is moved away.
  std::filesystem::remove(fake.workFolder().PathOf(stranger));
  ExpectUntouchedThenRestored(r, flashBefore, own);
}

// Nothing saved anywhere: the update goes on without restoring, and the user
// hears of it whatever /v says.
TEST_F(CalibrationLookRunTest, NoSavedCalibrationAnywhereIsToldOnStandardError) {
  const RunResult r = Run({run.path}, "\n\n\n\n\n  ");
  // The verbose channel's warning (NoCalibrationWarning) is off here;
  // standard error has its own line, with the program's name.
  EXPECT_EQ(r.errors,
            "gleam: no saved factory configuration found: the touchpad's factory calibration cannot be restored\n");
  EXPECT_EQ(r.transcript.find(NoCalibrationWarning()), std::string::npos);
  EXPECT_EQ(r.exitStatus, 3010);
  ExpectImageInFlash(*touchpad, image, /*includingFactoryArea=*/true);
}

}  // namespace
}  // namespace wholerun
