// The package inventory: the version found in svk.xml and what is stored.
#include "gleam/records/package_inventory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gleam/core/channels.h"
#include "gleam/core/run_context.h"
#include "gleam/records/run_log.h"
#include "platform/fake/fake_services.h"
#include "tests/support/forwarding_records.h"

namespace gleam {
namespace {

// Keeps zero bytes and bytes above 0x7F, because it copies by the string's length and not up to a
// terminator.
std::vector<std::uint8_t> Bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Separates "no version" from "empty version": a missing or truncated tag gives nullopt, while an
// opening tag directly followed by its closing tag gives an empty string, which is a valid result.
TEST(FindPackageVersionTest, Cases) {
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> version;
  };
  // Only the opening information tag matters; several cases never close it and still yield a
  // version. The text between the version tags is not trimmed or decoded, so blanks, line breaks
  // and "&amp;" come back as they stand.
  const std::vector<Case> cases = {
      {"plain", "<svk><packageinformation><version>1.2.3</version></packageinformation></svk>", "1.2.3"},
      {"mixed-case tags", "<PackageInformation><VERSION>A01</Version></PACKAGEINFORMATION>", "A01"},
      {"version only before the information tag", "<version>9.9</version><packageinformation></packageinformation>",
       std::nullopt},
      {"the first version after the information tag, wherever it stands",
       "<version>0.1</version><packageinformation><name>x</name></packageinformation><other><version>2.0</version>"
       "</other>",
       "2.0"},
      {"blanks and line breaks kept", "<packageinformation><version> 1.0\r\n\t</version>", " 1.0\r\n\t"},
      {"empty version", "<packageinformation><version></version>", ""},
      {"no information tag", "<version>1.0</version>", std::nullopt},
      {"no closing tag", "<packageinformation><version>1.0", std::nullopt},
      {"closing tag cut at the last byte", "<packageinformation><version>1.0</versio", std::nullopt},
      {"opening tag cut at the last byte", "<packageinformation><vers", std::nullopt},
      {"bytes kept as they are", "<packageinformation><version>\xE9t\xE9 &amp;</version>", "\xE9t\xE9 &amp;"},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exactly sized buffer: a search that ran past the last byte would
    // show under the address sanitizer.
    EXPECT_EQ(FindPackageVersion(Bytes(c.content)), c.version);
  }
  // A zero byte inside the content is a byte like any other.
  const std::string withZero("<packageinformation>\0<version>a\0b</version>", 43);
  // The explicit length of 43 is 20 + 1 + 9 + 3 + 10 for tag, zero, tag, text and tag. Without it
  // the string would end at the first zero, before the version tag.
  EXPECT_EQ(FindPackageVersion(Bytes(withZero)), std::string("a\0b", 3));
}

class RecordPackageVersionTest : public ::testing::Test {
 protected:
  RecordPackageVersionTest() : channels_(&out_, &out_), run_(fake_.services(), channels_) {
    run_.settings.packageMode = true;
    run_.settings.runLogEnabled = true;
    run_.settings.runLogPath = fake_.workFolder().PathOf("run.log");
  }
  std::string LogFile() {
    std::string content;
    if (!fake_.workFolder().ReadFile("run.log", &content)) return "<no file>";
    return content;
  }
  // The inventory of this run, on the records the services hold now.
  InventoryResult Record() {
    return RecordPackageVersion(run_.settings.packageMode, fake_.services().records,
                                RunLog(run_.settings, fake_.services().records, fake_.clock));
  }
  std::optional<std::string> Stored() {
    std::string bytes;
    if (!fake_.records().ReadMachineDefaultValue(kInventoryKey, &bytes)) return std::nullopt;
    return bytes;
  }

  // Declaration order matters: members are initialised in this order, and run_ is built from fake_
  // and channels_, which in turn takes out_.
  platform::FakeServices fake_;
  std::stringbuf out_;
  Channels channels_;
  RunContext run_;
};

TEST_F(RecordPackageVersionTest, StoresTheVersionWithItsTerminatingZero) {
  ASSERT_TRUE(fake_.workFolder().WriteFile("svk.xml", "<PackageInformation>\n  <Version> 01.02 </Version>\n"));
  EXPECT_EQ(Record(), InventoryResult::kStored);
  EXPECT_EQ(Stored(), std::string(" 01.02 \0", 8));
  // A later package replaces the value.
  ASSERT_TRUE(fake_.workFolder().WriteFile("svk.xml", "<packageinformation><version></version>"));
  Record();
  EXPECT_EQ(Stored(), std::string("\0", 1));
  EXPECT_EQ(LogFile(), "<no file>");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(run_.outcome.code, UPD_err_none);
}

TEST_F(RecordPackageVersionTest, NothingWithoutFileOrTagsOrOutsidePackageMode) {
  // A value from an earlier package, which must stay as it is.
  ASSERT_EQ(fake_.records().SetMachineDefaultValue(kInventoryKey, "earlier"), platform::MachineValueResult::kStored);
  EXPECT_EQ(Record(), InventoryResult::kNothingToStore);  // no svk.xml
  ASSERT_TRUE(fake_.workFolder().WriteFile("svk.xml", "<version>1.0</version>"));
  Record();  // no information tag
  ASSERT_TRUE(fake_.workFolder().WriteFile("svk.xml", "<packageinformation><version>1.0</version>"));
  run_.settings.packageMode = false;
  Record();
  EXPECT_EQ(Stored(), std::string("earlier\0", 8));
  EXPECT_EQ(LogFile(), "<no file>");
  EXPECT_EQ(out_.str(), "");
}

// A file over 1 MiB is not read (a larger one is refused from its size), and
// a version over 255 characters is no version: either leaves the value from
// an earlier package as it is, without a word. The bounds themselves pass.
TEST_F(RecordPackageVersionTest, AFileOrVersionOverItsBoundStoresNothing) {
  const std::string head = "<packageinformation><version>";
  const std::string tail = "</version></packageinformation>";
  const std::string version255(255, '7');
  const struct {
    const char* label;
    std::string content;
    std::uintmax_t size;  // the file's size after the content (holes), 0: as written
    std::optional<std::string> stored;
  } cases[] = {
      {"a version of 255 characters", head + version255 + tail, 0, version255 + '\0'},
      {"a version of 256 characters", head + version255 + "7" + tail, 0, std::nullopt},
      {"a file of exactly 1 MiB", head + "1.0" + tail, 1u << 20, std::string("1.0\0", 4)},
      {"a file one byte over 1 MiB", head + "1.0" + tail, (1u << 20) + 1, std::nullopt},
      {"a file of 100 MiB", head + "1.0" + tail, std::uintmax_t{100} << 20, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(fake_.records().SetMachineDefaultValue(kInventoryKey, "earlier"), platform::MachineValueResult::kStored);
    ASSERT_TRUE(fake_.workFolder().WriteFile("svk.xml", c.content));
    if (c.size != 0) std::filesystem::resize_file(fake_.workFolder().PathOf("svk.xml"), c.size);
    Record();
    EXPECT_EQ(Stored(), c.stored ? *c.stored : std::string("earlier\0", 8));
  }
  EXPECT_EQ(LogFile(), "<no file>");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(run_.outcome.code, UPD_err_none);
}

TEST_F(RecordPackageVersionTest, OnlyAValueThatCannotBeWrittenIsLogged) {
  ASSERT_TRUE(fake_.workFolder().WriteFile("svk.xml", "<packageinformation><version>1.0</version>"));
  testsupport::ValueFailingRecords failing(fake_.records());
  fake_.UseRecords(failing);

  failing.result = platform::MachineValueResult::kKeyFailed;  // no rights to create the key
  EXPECT_EQ(Record(), InventoryResult::kKeyRefused);
  EXPECT_EQ(LogFile(), "<no file>");

  failing.result = platform::MachineValueResult::kValueFailed;
  EXPECT_EQ(Record(), InventoryResult::kValueFailed);
  EXPECT_EQ(failing.sets, 2);
  EXPECT_EQ(LogFile(), "[QUILL] Registry key inventory failed.\r\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(run_.outcome.code, UPD_err_none);
}

}  // namespace
}  // namespace gleam
