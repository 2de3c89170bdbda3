// Bad input catalogue: firmware files, personality files and touchpad
// answers that are broken in the ways they break in the field. Each case
// gets a clear message or the documented silent skip, writes nothing to the
// touchpad that it should not, and does not crash.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "build_config.h"
#include "platform/files.h"
#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

constexpr std::uint16_t kVeltor = gleam::build::kVeltorVendorId;

// What a case leaves on the touchpad.
enum class Touchpad {
  kUntouched,        // not a single feature report
  kNothingWritten,   // reports exchanged, but no format, data, flush, validate or memory write
  kFlashUnchanged,   // no format, data, flush or validate; the flash as it was
  kUpdated,          // a clean update: the new image, the touchpad's own factory area, no sf*.mem left
  kUpdatedFileLeft,  // the same, with the one unreadable thing under a personality file's name left alone
};

// What a case's setup may prepare.
struct CaseEnv {
  platform::TempFolder& folder;
  sim::Touchpad* touchpad;
  FaultyLinkBackend& backend;
  char separator;  // of folders in paths the program is given
};

struct BadInputCase {
  const char* label;
  // Prepares the working folder (and the touchpad); returns the firmware path.
  std::function<std::string(CaseEnv&, const sim::SampleImage&)> setup;
  // The transcript, given the firmware path, the image and the name of the
  // personality file a save in the run gets.
  std::function<std::string(const std::string& path, const sim::SampleImage&, const std::string& saved)> expected;
  int exitStatus;
  Touchpad touchpad;
  // The package build, with its own arguments (the path the setup
  // returned is then the run log's).
  bool packageMode = false;
  // Afterwards, what else the case must have left.
  std::function<void(CaseEnv&)> alsoCheck;
};

// The sample image's text with `extra` inserted before its `line`-th line.
std::string WithLinesBefore(const std::string& hex, std::size_t line, const std::string& extra) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < line && at != std::string::npos; ++i) at = hex.find('\n', at) + 1;
  return hex.substr(0, at) + extra + hex.substr(at);
}

std::string ParseFailure(const std::string& path) {
  return Banner(kProgramVersion) + "\nUsing the following file: " + path + "\n" + "Loading and parsing file... \n" +
         "\nError parsing hex file\n" + NotCompleted(false) + ExitPrompt(true);
}

std::string WriteFolderFile(CaseEnv& t, const std::string& name, const std::string& content) {
  EXPECT_TRUE(t.folder.WriteFile(name, content));
  return t.folder.PathOf(name);
}

std::string BytesOf(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// A silent run up to the compatibility question on a USB touchpad running
// its firmware.
std::string SilentStart(const std::string& path) {
  FirmwareRun run;
  run.path = path;
  run.silent = true;
  return StartToCompatibility(run) + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
         CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(true);
}

// The rest of a clean silent update after the factory configuration was
// saved as `saved`.
std::string CleanRestAfterSave(const sim::SampleImage& image, const std::string& saved) {
  return PreservationFromTouchpad(saved) + Restoration() + InvokeBootloader(kVeltor, 0xE000, true) + FormatImage() +
         FormatRegions(image.regions) + WriteData(image.regions) + Flush() + Validate(4, 0x10) + Reset() +
         VerifyingReconnect(kVeltor, 0xE000) + ReconnectSuccessful() + AccessOffsetRead() +
         VerifyingOffset(0x1FFF3D54 + 480) + NewFirmwareIds(0x0503, 0x0503, 0x0503) + RestoringFeedConfig1() +
         WriteMemoryDone() + ReadMemoryStart() + FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" +
         DeletingTempFile() + Disconnecting() + SuccessLine(5, 3) + ExitPrompt(true);
}

// A personality file of the wrong size: found at discovery, found invalid,
// deleted, and the factory area read from the running touchpad instead.
BadInputCase PersonalityOfSize(const char* label, std::size_t size) {
  const std::string name = "sf20260101_120000.mem";
  return {label,
          [name, size](CaseEnv& t, const sim::SampleImage& image) {
            std::string content = BytesOf(size, 7);
            for (char& c : content) c = static_cast<char>(c | 1);  // no zero check byte
            WriteFolderFile(t, name, content);
            return WriteFolderFile(t, image.FileName(), image.IntelHex());
          },
          [name](const std::string& path, const sim::SampleImage& image, const std::string& saved) {
            FirmwareRun run;
            run.path = path;
            run.silent = true;
            const std::string start =
                StartToStatus(run) + "Done\n" + IdentityLines(0x2A, 0x0001, 7) + FoundPersonalityFile(name) +
                AccessOffsetRead() + AccessOffsetLines(0x1FFF3D54 + 480, 0x1E0) + DeviceInfoRead() +
                CompatibilityStart() + CompatibilityWarning(Warning::kNotInList) + CompatibilityQuestion({'y'}) +
                CompatibilityConfirmed() + VersionLines(5, 2, 5, 3, true) + Confirmation(true);
            return start + "\nInvalid Personality File\n\nDeleting corrupt Personality File.." + name + "\n" +
                   "Reading the factory configuration from the touchpad instead\n" + CleanRestAfterSave(image, saved);
          },
          0,
          Touchpad::kUpdated,
          false,
          nullptr};
}

std::vector<BadInputCase> Catalogue() {
  return {
      {"empty firmware file", [](CaseEnv& t, const sim::SampleImage&) { return WriteFolderFile(t, "fw.hex", ""); },
       [](const std::string& path, const sim::SampleImage&, const std::string&) { return ParseFailure(path); }, 0,
       Touchpad::kUntouched, false, nullptr},
      {"garbled firmware file (64 KiB of noise)",
       [](CaseEnv& t, const sim::SampleImage&) { return WriteFolderFile(t, "fw.hex", BytesOf(65536, 1)); },
       [](const std::string& path, const sim::SampleImage&, const std::string&) { return ParseFailure(path); }, 0,
       Touchpad::kUntouched, false, nullptr},
      {"one line of 1 MiB",
       [](CaseEnv& t, const sim::SampleImage&) {
         return WriteFolderFile(t, "fw.hex", ":" + std::string(1 << 20, 'A') + "\n");
       },
       [](const std::string& path, const sim::SampleImage&, const std::string&) { return ParseFailure(path); }, 0,
       Touchpad::kUntouched, false, nullptr},
      {"NUL bytes only",
       [](CaseEnv& t, const sim::SampleImage&) { return WriteFolderFile(t, "fw.hex", std::string(4096, '\0')); },
       [](const std::string& path, const sim::SampleImage&, const std::string&) { return ParseFailure(path); }, 0,
       Touchpad::kUntouched, false, nullptr},
      {"non-ASCII text",
       [](CaseEnv& t, const sim::SampleImage&) {
         return WriteFolderFile(t, "fw.hex",
                                "Pr\xC3\xBC"
                                "fsumme \xFF\xFE:\xE2\x82\xAC\x80\x81\n:\xC3\xA9\xC3\xA9\n");
       },
       [](const std::string& path, const sim::SampleImage&, const std::string&) { return ParseFailure(path); }, 0,
       Touchpad::kUntouched, false, nullptr},
      {"the sample image cut off in the middle of a record, before its factory area",
       [](CaseEnv& t, const sim::SampleImage& image) {
         const std::string hex = image.IntelHex();
         return WriteFolderFile(t, "cut.hex", hex.substr(0, hex.size() / 2 + 7));
       },
       [](const std::string& path, const sim::SampleImage&, const std::string& saved) {
         return Banner(kProgramVersion) + FileLoad(path) + kAnyLines + "Saved config to file : " + saved + "\n" +
                "\nRestoring Factory config...ERROR - Could not modify File Firmware\n\n" +
                // The FeedConfig1 byte just read goes back; nothing else is written.
                RestoringFeedConfig1() + WriteMemoryDone() + ReadMemoryStart() +
                FeedConfig1Reads(sim::kSampleFeedConfig1) + "Done\n" + Disconnecting() + NotCompleted(true) +
                ExitPrompt(true);
       },
       0, Touchpad::kFlashUnchanged, false, nullptr},
      {"the sample image with a 1 MiB line, NUL bytes and non-ASCII words between its records",
       [](CaseEnv& t, const sim::SampleImage& image) {
         // Not a record: its checksum does not add up (a uniform run of 2^19
         // bytes would).
         const std::string noise = ":" + std::string((1 << 20) + 2, 'A') + "\n" + std::string(16, '\0') + "\n" +
                                   "\xC3\xA9t\xC3\xA9 :10\xFF\n";
         return WriteFolderFile(t, "noisy.hex", WithLinesBefore(image.IntelHex(), 5, noise));
       },
       [](const std::string& path, const sim::SampleImage& image, const std::string& saved) {
         return SilentStart(path) + CleanRestAfterSave(image, saved);
       },
       0, Touchpad::kUpdated, false, nullptr},
      PersonalityOfSize("empty personality file", 0),
      PersonalityOfSize("personality file of 100 bytes", 100),
      PersonalityOfSize("personality file one byte short of its check bytes", 480 + 0x49),
#ifndef _WIN32
      // (Wine makes no symbolic links.)
      {"an unreadable personality file (a dangling link)",
       [](CaseEnv& t, const sim::SampleImage& image) {
         std::filesystem::create_symlink(t.folder.PathOf("nowhere"), t.folder.PathOf("sf20260101_120000.mem"));
         return WriteFolderFile(t, image.FileName(), image.IntelHex());
       },
       [](const std::string& path, const sim::SampleImage& image, const std::string& saved) {
         // A link that leads nowhere is no file of ours: never deleted.
         std::string text = PersonalityOfSize("", 0).expected(path, image, saved);
         const std::string deleting = "Deleting corrupt Personality File..sf20260101_120000.mem\n";
         text.replace(text.find(deleting), deleting.size(),
                      "Not a regular file, left in place: sf20260101_120000.mem\n");
         return text;
       },
       0, Touchpad::kUpdatedFileLeft, false, nullptr},
#endif
      {"every memory answer with a wrong length",
       [](CaseEnv& t, const sim::SampleImage& image) {
         t.touchpad->settings().faults.wrongLengthAnswer = {1, 1u << 30};
         return WriteFolderFile(t, image.FileName(), image.IntelHex());
       },
       [](const std::string& path, const sim::SampleImage&, const std::string&) {
         FirmwareRun run;
         run.path = path;
         run.silent = true;
         std::string reads = AccessOffsetRead();
         for (int attempt = 0; attempt < 10; ++attempt) {
           reads += "\nError - Read Length Does Not Match, expected 4 got 3attempt" + Dec(attempt) + "\n";
         }
         return StartToStatus(run) + "Done\n" + IdentityLines(0x2A, 0x0001, 7) + reads +
                "\nERROR - Cannot read memory location\n" + Disconnecting() + NotCompleted(true) + ExitPrompt(true);
       },
       0, Touchpad::kNothingWritten, false, nullptr},
      // Package build, no firmware file beside it: the run ends at once, and
      // the run log goes where it was told, its folders made as needed ...
      {"a run log in a folder that does not exist yet",
       [](CaseEnv& t, const sim::SampleImage&) {
         return t.folder.PathOf(std::string("logs") + t.separator + "touchpad" + t.separator + "run.log");
       },
       [](const std::string&, const sim::SampleImage&, const std::string&) {
         return Banner(kProgramVersion) + NotCompleted(false) + ExitPrompt(true);
       },
       1603, Touchpad::kUntouched, true,
       [](CaseEnv& t) {
         std::string log;
         EXPECT_TRUE(t.folder.ReadFile("logs/touchpad/run.log", &log));
         EXPECT_NE(log.find("ERROR: Cannot find firmware file."), std::string::npos) << log;
       }},
      // ... and where no folder can be made (a file in the way), the run goes
      // on without a log.
      {"a run log under a file instead of a folder",
       [](CaseEnv& t, const sim::SampleImage&) {
         EXPECT_TRUE(t.folder.WriteFile("blocker", "x"));
         return t.folder.PathOf(std::string("blocker") + t.separator + "run.log");
       },
       [](const std::string&, const sim::SampleImage&, const std::string&) {
         return Banner(kProgramVersion) + NotCompleted(false) + ExitPrompt(true);
       },
       1603, Touchpad::kUntouched, true,
       [](CaseEnv& t) {
         std::string content;
         EXPECT_TRUE(t.folder.ReadFile("blocker", &content));
         EXPECT_EQ(content, "x");
       }},
      // The answer's report ID byte is the HID stack's business; the program
      // checks what follows it (sentinel, memory answer checksums), so the
      // update goes through.
      {"every answer under another report ID",
       [](CaseEnv& t, const sim::SampleImage& image) {
         t.backend.alterAnswer = [](std::uint8_t* answer, std::uint16_t) { answer[0] = 9; };
         return WriteFolderFile(t, image.FileName(), image.IntelHex());
       },
       [](const std::string& path, const sim::SampleImage& image, const std::string& saved) {
         return SilentStart(path) + CleanRestAfterSave(image, saved);
       },
       0, Touchpad::kUpdated, false, nullptr},
  };
}

class BadInputTest : public WholeRunTest, public ::testing::WithParamInterface<BadInputCase> {};

// Every case on a touchpad and in a folder of its own.
TEST_P(BadInputTest, ClearMessageOrSilentSkipAndNothingWrittenThatShouldNotBe) {
  const BadInputCase& c = GetParam();
  {
    sim::Touchpad* pad = AddTouchpad();
    const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
    const std::vector<std::uint8_t> flashBefore = pad->flash();
    const std::vector<std::uint8_t> factoryBefore = pad->ReadFlash(0x0800FC00, 1024);
    packageMode = c.packageMode;
    CaseEnv env{fake.workFolder(), pad, backend, fake.records().FolderSeparator()};
    const std::string path = c.setup(env, image);

    const RunResult r = c.packageMode ? Run({"/s", "/vLOGFILE=" + path}, "") : Run({"/s", "/v", path}, "y");

    EXPECT_TRUE(TranscriptMatches(c.expected(path, image, PersonalityNameAt(2)), r.transcript));
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    if (c.alsoCheck) c.alsoCheck(env);
    const sim::Counters& n = pad->counters();
    switch (c.touchpad) {
      case Touchpad::kUntouched:
        EXPECT_EQ(n.exchanges, 0u);
        EXPECT_TRUE(pad->flash() == flashBefore);
        break;
      case Touchpad::kNothingWritten:
        for (std::uint8_t cmd : {sim::cmd::kFormatImage, sim::cmd::kFormatRegion, sim::cmd::kWriteData,
                                 sim::cmd::kFlush, sim::cmd::kValidate, sim::cmd::kWriteMemory}) {
          EXPECT_EQ(n.commandsSeen(cmd), 0u) << "command 0x" << Hex(cmd, 2);
        }
        EXPECT_TRUE(pad->flash() == flashBefore);
        break;
      case Touchpad::kFlashUnchanged:
        for (std::uint8_t cmd : {sim::cmd::kFormatImage, sim::cmd::kFormatRegion, sim::cmd::kWriteData,
                                 sim::cmd::kFlush, sim::cmd::kValidate}) {
          EXPECT_EQ(n.commandsSeen(cmd), 0u) << "command 0x" << Hex(cmd, 2);
        }
        EXPECT_TRUE(pad->flash() == flashBefore);
        break;
      case Touchpad::kUpdated:
        ExpectUpdatedFromTouchpad(*pad, image, factoryBefore, 480, false);
        EXPECT_TRUE(PersonalityFiles().empty());
        break;
      case Touchpad::kUpdatedFileLeft:
        ExpectUpdatedFromTouchpad(*pad, image, factoryBefore, 480, false);
        EXPECT_EQ(PersonalityFiles().size(), 1u);
        break;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<BadInputCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, BadInputTest, ::testing::ValuesIn(Catalogue()), CaseName);

// Files that refuse to read the firmware file as `refusal` and `reason`
// say (a failing disk, a file without rights); everything else reaches the
// system's files.
class RefusingNamedFiles : public platform::Files {
 public:
  explicit RefusingNamedFiles(platform::Files& inner) : inner_(inner) {}

  platform::FolderListing List(const std::string& pattern) override { return inner_.List(pattern); }
  bool CreateNew(const std::string& name, const std::uint8_t* data, std::size_t size) override {
    return inner_.CreateNew(name, data, size);
  }
  bool Delete(const std::string& name) override { return inner_.Delete(name); }
  using platform::Files::Read;
  bool Read(const std::string& name, std::size_t maxBytes, std::vector<std::uint8_t>* data,
            platform::ReadRefusal* refusal, std::string* reason) override {
    return inner_.Read(name, maxBytes, data, refusal, reason);
  }
  bool ReadNamedFile(const std::string&, std::size_t, std::vector<std::uint8_t>* data, platform::ReadRefusal* why,
                     std::string* words) override {
    ++namedReads;
    data->clear();
    if (why != nullptr) *why = refusal;
    if (words != nullptr) *words = reason;
    return false;
  }
  bool ReplaceFile(const std::string& path, const std::string& contents, std::string* err) override {
    return inner_.ReplaceFile(path, contents, err);
  }
  bool CanOpenForReading(const std::string& path) override { return inner_.CanOpenForReading(path); }
  std::string PathOf(const std::string& name) override { return inner_.PathOf(name); }

  platform::ReadRefusal refusal = platform::ReadRefusal::kReadError;
  std::string reason = "Input/output error";
  int namedReads = 0;

 private:
  platform::Files& inner_;
};

// A firmware file that is there but cannot be read.
struct UnreadableCase {
  const char* label;
  // Prepares the working folder (or the files); returns the firmware path.
  std::function<std::string(platform::TempFolder&, RefusingNamedFiles&)> setup;
  // Whether the files refuse every named read (else the system's files read).
  bool refusing;
  // Why, as standard error says it after the path.
  const char* why;
};

std::vector<UnreadableCase> UnreadableCases() {
  std::vector<UnreadableCase> cases = {
      {"a read that fails",
       [](platform::TempFolder& folder, RefusingNamedFiles&) {
         EXPECT_TRUE(folder.WriteFile("fw.hex", sim::NewerSampleImage(sim::Variant::kUsb).IntelHex()));
         return folder.PathOf("fw.hex");
       },
       true, "Input/output error"},
      // Files of holes: the sizes cost no disk.
      {"a file one byte larger than 64 MiB",
       [](platform::TempFolder& folder, RefusingNamedFiles&) {
         const std::string path = folder.PathOf("huge.hex");
         EXPECT_TRUE(folder.WriteFile("huge.hex", sim::NewerSampleImage(sim::Variant::kUsb).IntelHex()));
         std::filesystem::resize_file(path, (std::uintmax_t{64} << 20) + 1);
         return path;
       },
       false, "it is larger than 64 MiB"},
  };
#ifndef _WIN32
  cases.push_back({"a FIFO",
                   [](platform::TempFolder& folder, RefusingNamedFiles&) {
                     // Nobody ever writes into it: a blocking open would wait for ever.
                     const std::string path = folder.PathOf("fifo.hex");
                     EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                     return path;
                   },
                   false, "it is a FIFO, not a regular file"});
#endif
  return cases;
}

class ImageReadRunTest : public WholeRunTest {
 protected:
  ImageReadRunTest() : refusing(fake.files()) { reportPath = fake.workFolder().PathOf("report.json"); }

  // The run report's outcome of the last run.
  nlohmann::json Outcome() {
    const std::vector<std::uint8_t> bytes = ReadWorkFile("report.json");
    const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    EXPECT_FALSE(doc.is_discarded());
    return doc.is_discarded() ? nlohmann::json() : doc["outcome"];
  }

  RefusingNamedFiles refusing;
};

class UnreadableFirmwareFileTest : public ImageReadRunTest, public ::testing::WithParamInterface<UnreadableCase> {};

// A firmware file that opens but cannot be read (a read error, a FIFO, a
// file over the bound) ends the run as an image
// that does not parse: the same transcript, result code and exit status as
// an empty file, in both builds, the touchpad untouched; and standard error
// names the file and why.
TEST_P(UnreadableFirmwareFileTest, EndsAsAnImageThatDoesNotParseAndSaysWhy) {
  const UnreadableCase& c = GetParam();
  sim::Touchpad* pad = AddTouchpad();
  ASSERT_TRUE(fake.workFolder().WriteFile("empty.hex", ""));
  const std::string empty = fake.workFolder().PathOf("empty.hex");
  const std::string path = c.setup(fake.workFolder(), refusing);
  for (const bool package : {false, true}) {
    SCOPED_TRACE(package ? "gleam-package" : "gleam");
    packageMode = package;
    // The package build takes no file name: its dialog gives the file.
    const auto run = [&](const std::string& file) {
      if (!package) return Run({"/s", "/v", file}, "y");
      fake.dialogs.openResults.push_back(file);
      return Run({"/vLOGFILE=" + fake.workFolder().PathOf("run.log")}, "");
    };
    const std::string name = package ? "gleam-package" : "gleam";
    const RunResult parseFailure = run(empty);
    const nlohmann::json parseFailureOutcome = Outcome();
    EXPECT_EQ(parseFailure.errors, name + ": the firmware file is not an Intel HEX image (" + empty +
                                       " holds no data records)\n" + name +
                                       ": name the touchpad's firmware image, a .hex file of \":\" records\n");
    ASSERT_EQ(parseFailureOutcome["resultName"], "UPD_err_hex_parse");
    if (!package) {
      EXPECT_TRUE(TranscriptMatches(ParseFailure(empty), parseFailure.transcript));
    }

    if (c.refusing) fake.UseFiles(refusing);
    const RunResult r = run(path);
    fake.UseFiles(fake.files());
    // The same lines, the file's name where it shows (with /v).
    std::string expected = parseFailure.transcript;
    for (std::size_t at = expected.find(empty); at != std::string::npos; at = expected.find(empty, at + path.size())) {
      expected.replace(at, empty.size(), path);
    }
    EXPECT_EQ(r.transcript, expected);
    EXPECT_EQ(r.exitStatus, parseFailure.exitStatus);
    EXPECT_EQ(Outcome(), parseFailureOutcome);
    EXPECT_EQ(r.errors, name + ": cannot read the firmware file " + path + ": " + c.why + "\n" + name +
                            ": name a readable Intel HEX file (.hex)\n");
  }
  if (c.refusing) {
    EXPECT_EQ(refusing.namedReads, 2);
  }
  EXPECT_EQ(pad->counters().exchanges, 0u);
}

std::string Repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// The bound itself is read: a file of exactly 64 MiB (holes, so NUL bytes:
// one word that is no record) is refused for what it holds, not for its
// size: standard error names that word (cut to 64 characters) on its line,
// and says nothing of the size.
TEST_F(ImageReadRunTest, AFileOfExactly64MiBIsReadAndParsed) {
  AddTouchpad();
  ASSERT_TRUE(fake.workFolder().WriteFile("large.hex", ""));
  const std::string path = fake.workFolder().PathOf("large.hex");
  std::filesystem::resize_file(path, std::uintmax_t{64} << 20);
  const RunResult r = Run({"/s", "/v", path}, "y");
  EXPECT_TRUE(TranscriptMatches(ParseFailure(path), r.transcript));
  EXPECT_EQ(r.errors, "gleam: the firmware file is not an Intel HEX image (" + path +
                          ": line 1: " + Repeated("\\x00", 48) +
                          "...)\ngleam: name the touchpad's firmware image, a .hex file of \":\" "
                          "records\n");
  EXPECT_EQ(Outcome()["resultName"], "UPD_err_hex_parse");
}

// A named file that cannot be opened for reading (not there, no rights, a
// folder) still leads to the file dialog; standard error names the file and
// the system's words for why before the dialog, and, when the dialog gives
// no file either, why the run ended.
struct DialogCase {
  const char* label;
  std::function<std::string(platform::TempFolder&, RefusingNamedFiles&)> setup;
  bool refusing;
};

class DialogFirmwareFileTest : public ImageReadRunTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogFirmwareFileTest, LeadsToTheDialogAsBefore) {
  const DialogCase& c = GetParam();
  AddTouchpad();
  const std::string path = c.setup(fake.workFolder(), refusing);
  platform::Files& files = c.refusing ? static_cast<platform::Files&>(refusing) : fake.files();
  // The system's words for the refusal, as the files service gives them.
  std::vector<std::uint8_t> bytes;
  platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
  std::string why;
  ASSERT_FALSE(files.ReadNamedFile(path, 1 << 20, &bytes, &refusal, &why));
  ASSERT_FALSE(why.empty());
  if (c.refusing) fake.UseFiles(refusing);
  const RunResult r = Run({"/v", path}, "");
  fake.UseFiles(fake.files());
  EXPECT_EQ(fake.dialogs.openCalls, 1);
  EXPECT_EQ(r.transcript, Banner(kProgramVersion) + "\nSelect Input File from dialog...\n" +
                              "Error getting firmware update filename\n" + NotCompleted(false) + ExitPrompt(false));
  EXPECT_EQ(r.errors, "gleam: cannot open the firmware file " + path + ": " + why +
                          "; choose the file instead\n"
                          "gleam: the firmware file " +
                          path +
                          " cannot be opened, and no other was chosen\n"
                          "gleam: name a readable Intel HEX file (.hex)\n");
  EXPECT_EQ(Outcome()["resultName"], "UPD_err_no_file_name");
}

std::string DialogCaseName(const ::testing::TestParamInfo<DialogCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, DialogFirmwareFileTest,
                         ::testing::Values(DialogCase{"a missing file",
                                                      [](platform::TempFolder& folder, RefusingNamedFiles&) {
                                                        return folder.PathOf("missing.hex");
                                                      },
                                                      false},
                                           DialogCase{"a file without the right to read it",
                                                      [](platform::TempFolder& folder, RefusingNamedFiles& files) {
                                                        files.refusal = platform::ReadRefusal::kCannotOpen;
                                                        files.reason = "Permission denied";
                                                        EXPECT_TRUE(folder.WriteFile(
                                                            "fw.hex",
                                                            sim::NewerSampleImage(sim::Variant::kUsb).IntelHex()));
                                                        return folder.PathOf("fw.hex");
                                                      },
                                                      true},
                                           DialogCase{"a folder",
                                                      [](platform::TempFolder& folder, RefusingNamedFiles&) {
                                                        const std::string path = folder.PathOf("folder.hex");
                                                        std::filesystem::create_directory(path);
                                                        return path;
                                                      },
                                                      false}),
                         DialogCaseName);

std::string UnreadableCaseName(const ::testing::TestParamInfo<UnreadableCase>& info) {
  std::string name;
  for (const char* p = info.param.label; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableFirmwareFileTest, ::testing::ValuesIn(UnreadableCases()), UnreadableCaseName);

}  // namespace
}  // namespace wholerun
