/*
 * Drives the save, find, read and delete functions against a folder of real files, with a fake
 * clock supplying the UTC time that goes into new names. Tests put files, folders, links and pipes
 * into that folder, call one function, then compare its return code, the caller's name and block,
 * and what the folder holds afterwards. Output variables start with marker values such as "before"
 * or 0x77, so an untouched output can be told from one that was written. The block builder, the
 * table size and the expected lengths depend on each other: saved lengths must reach past the last
 * check byte for that table size.
 */
#include "gleam/image/personality_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_services.h"
#include "platform/fake/temp_folder.h"
#include "tests/support/faulty_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gleam {
namespace {

using Bytes = std::vector<std::uint8_t>;
// With T = 480 the check bytes sit at offsets 480, 481 and 548 to 553, so the shortest acceptable
// file has 554 bytes (0x22A). The usual test length 0x260 (608) clears that limit.
constexpr std::uint32_t kT = 480;

// A factory block whose configuration ends (end marker) at `length`, with all
// eight check bytes for kT set.
Bytes ValidBlock(std::size_t length = 0x260) {
  // The block starts zeroed, so bytes after the end marker stay zero. A length below 554 would
  // leave check bytes for kT unset or let the marker fall on them.
  Bytes block(1024, 0);
  // The filler runs from 0x11 to 0xF0 (0x11 + 0xDF) and then repeats. It thus contains neither a
  // zero, which would fail a check byte, nor 0xFC, which would start an end marker too early.
  for (std::size_t i = 0; i < length; ++i) block[i] = static_cast<std::uint8_t>(0x11 + i % 0xE0);
  // The two-byte marker is written when both bytes fit. ValidBlock(1024) therefore has no marker
  // and is filler to its last byte, which the full-size file test relies on.
  if (length + 1 < block.size()) {
    block[length] = 0xFC;
    block[length + 1] = 0xDE;
  }
  return block;
}

// Turns the first n bytes into a string for comparing with or writing file contents; n must not
// exceed the size of b. Zero bytes are kept because the string is built from a range.
std::string AsString(const Bytes& b, std::size_t n) { return std::string(b.begin(), b.begin() + static_cast<long>(n)); }

// GoogleTest builds a new fixture for each test, so every test starts with its own fake services
// and no files left by another.
class PersonalityFileTest : public ::testing::Test {
 protected:
  platform::Files& files() { return fake.files(); }
  // Writes directly to the folder, going round the save functions, so a test can plant names and
  // contents that a save would refuse.
  void Put(const std::string& name, const std::string& content) {
    ASSERT_TRUE(fake.workFolder().WriteFile(name, content));
  }
  // Follows symbolic links, so a link whose target is missing counts as not existing.
  bool Exists(const std::string& name) { return std::filesystem::exists(fake.workFolder().PathOf(name)); }
  // The order of the names is whatever the directory iterator gives; the tests here use the result
  // just to see whether the folder is empty.
  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fake.folder()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Holds both the folder and the clock. A test that expects a particular saved name must set the
  // clock first.
  platform::FakeServices fake;
};

// --- Names ----------------------------------------------------------------

TEST(PersonalityFileName, FormedFromUtcTimeWithFixedWidths) {
  // Month, day, hour, minute and second are padded to two digits: month 3 becomes "03". Without
  // the padding the digits would no longer rank as one decimal number by date.
  EXPECT_EQ(PersonalityFileName({2014, 3, 12, 10, 15, 30}), "sf20140312_101530.mem");
  EXPECT_EQ(PersonalityFileName({2026, 1, 1, 0, 0, 0}), "sf20260101_000000.mem");
}

// A table of names covering signs, white space, the 32-bit limits and missing parts, since the
// search ranks files by exactly these two numbers.
TEST(PersonalityFileName, ParsedLikeTwoDecimalConversions) {
  struct Case {
    const char* name;
    bool ok;
    std::int32_t date;
    std::int32_t time;
  };
  // Among the refused rows, "sf12.mem" lacks the underscore, "sf12__3.mem" has a second underscore
  // where a number must begin, and "sf-_3.mem" has a sign without digits. The lowest 32-bit value
  // is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
  const Case cases[] = {
      {"sf20140312_101530.mem", true, 20140312, 101530},
      {"sf0_0.mem", true, 0, 0},
      {"sf12_3", true, 12, 3},  // what follows the second number is not looked at
      {"sf12_3x.mem", true, 12, 3},
      {"sf 12_ 3.mem", true, 12, 3},   // white space before a number is skipped
      {"sf+12_-3.mem", true, 12, -3},  // signs
      {"sf2147483647_2147483647.mem", true, 2147483647, 2147483647},
      {"sf-2147483648_0.mem", true, -2147483647 - 1, 0},
      {"sf2147483648_1.mem", false, 0, 0},  // does not fit: the name is not used
      {"sf1_99999999999999999999.mem", false, 0, 0},
      {"sfdata.mem", false, 0, 0},
      {"sf12.mem", false, 0, 0},
      {"sf12_.mem", false, 0, 0},
      {"sf12__3.mem", false, 0, 0},
      {"sf-_3.mem", false, 0, 0},
      {"SF12_3.mem", false, 0, 0},
      {"s", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The value -7 appears in no row, so a successful parse that forgot to store a number would be
    // noticed.
    std::int32_t d = -7;
    std::int32_t h = -7;
    EXPECT_EQ(ParsePersonalityFileName(c.name, &d, &h), c.ok) << c.name;
    // The outputs are compared for accepted names alone; what they hold after a refusal is not
    // pinned down here.
    if (c.ok) {
      EXPECT_EQ(d, c.date) << c.name;
      EXPECT_EQ(h, c.time) << c.name;
    }
  }
}

// --- FindPersonalityFile --------------------------------------------------

TEST_F(PersonalityFileTest, FindPicksTheNewestByDateThenTime) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    const char* expected;  // null: none found
  };
  // The first two rows hold the same pair in opposite creation order, so the winner must come from
  // the names. A file has to rank strictly above (0, 0): "sf0_0.mem" and the negative date lose
  // even when alone, while "sf0_5.mem" wins on its time. The date 99999999999 does not fit 32
  // bits, so that name drops out instead of ranking as newest.
  const Case cases[] = {
      {{"sf20140101_120000.mem", "sf20131231_235959.mem"}, {}, "sf20140101_120000.mem"},
      {{"sf20131231_235959.mem", "sf20140101_120000.mem"}, {}, "sf20140101_120000.mem"},
      {{"sf20140101_090000.mem", "sf20140101_100000.mem"}, {}, "sf20140101_100000.mem"},
      {{"sf0_0.mem"}, {}, nullptr},
      {{"sfdata.mem"}, {}, nullptr},
      {{"sf0_0.mem", "sfdata.mem", "sf20120101_000001.mem"}, {}, "sf20120101_000001.mem"},
      {{"sf0_5.mem"}, {}, "sf0_5.mem"},  // D = 0 with H > 0 ranks above (0, 0)
      {{"sf-20140101_120000.mem"}, {}, nullptr},
      {{"sf99999999999_0.mem", "sf20140101_120000.mem"}, {}, "sf20140101_120000.mem"},
      {{"sf20140101_120000.mem"}, {"sf20990101_000000.mem"}, "sf20140101_120000.mem"},
      {{}, {"sf20990101_000000.mem"}, nullptr},
      {{"sf20990101_000000.mem.bak", "xsf20990101_000000.mem", "sf20140101_120000.mem"}, {}, "sf20140101_120000.mem"},
      {{}, {}, nullptr},
  };
  for (const Case& c : cases) {
    // Each row gets its own folder; otherwise a file from an earlier row could be the newest one
    // in a later row.
    platform::FakeServices local;
    for (const std::string& f : c.files) ASSERT_TRUE(local.workFolder().WriteFile(f, "x"));
    // Folders get names that would win by date, 2099 against 2014, so a search that took folders
    // would return the wrong entry.
    for (const std::string& d : c.folders) std::filesystem::create_directory(local.workFolder().PathOf(d));
    std::string name = "unchanged";
    const std::int32_t result = FindPersonalityFile(local.files(), &name);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, -1) << (c.files.empty() ? "(none)" : c.files[0]);
      // A failed search must leave the caller's name as it was.
      EXPECT_EQ(name, "unchanged");
    } else {
      EXPECT_EQ(result, 0) << c.expected;
      EXPECT_EQ(name, c.expected);
    }
  }
}

// A null name is allowed: the return code alone then says whether a file is there, -1 before the
// file is put and 0 after.
TEST_F(PersonalityFileTest, FindWithoutNameBufferOnlyTells) {
  EXPECT_EQ(FindPersonalityFile(files(), nullptr), -1);
  Put("sf20140101_120000.mem", "x");
  EXPECT_EQ(FindPersonalityFile(files(), nullptr), 0);
}

// --- SavePersonalityFile --------------------------------------------------

TEST_F(PersonalityFileTest, SaveWritesTheBytesToANameFromTheUtcTime) {
  // The fake clock fixes the second, which makes the name exactly predictable.
  fake.clock.SetUtc({2014, 3, 12, 10, 15, 30});
  const Bytes block = ValidBlock(0x260);
  std::string name;
  ASSERT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), 0x260, kT), 0);
  EXPECT_EQ(name, "sf20140312_101530.mem");
  std::string content;
  ASSERT_TRUE(fake.workFolder().ReadFile(name, &content));
  // The end marker lies at offsets 0x260 and 0x261, just outside the saved length, so the file
  // ends with the last configuration byte.
  EXPECT_EQ(content, AsString(block, 0x260));
}

TEST_F(PersonalityFileTest, SaveRefusesABlockWithAZeroCheckByte) {
  // With kT these are offsets 480, 481 and 548 to 553, all below the length 0x260, so a refusal
  // comes from the zeroed byte and not from the length.
  const std::uint32_t checkOffsets[] = {kT, kT + 1, kT + 0x44, kT + 0x45, kT + 0x46, kT + 0x47, kT + 0x48, kT + 0x49};
  for (std::uint32_t offset : checkOffsets) {
    Bytes block = ValidBlock();
    // One check byte is cleared per round in a fresh block. A check that skipped any of the eight
    // offsets would let that round save.
    block[offset] = 0;
    std::string name = "before";
    EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), 0x260, kT), -1) << offset;
    EXPECT_EQ(name, "before");
  }
  // A refusal must come before the file is created, or an empty or partial file would be left for
  // the next search to find.
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(PersonalityFileTest, SaveRefusesMissingArgumentsOversizedLengthsAndTables) {
  const Bytes block = ValidBlock();
  std::string name;
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, nullptr, block.data(), 0x260, kT), -1);
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, nullptr, 0x260, kT), -1);
  // 1025 is one more than the block holds; accepting it would read past the buffer.
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), 1025, kT), -1);
  // A table size whose check bytes would lie past the block.
  const Bytes full(1024, 0x5A);
  // For T = 951 the last check byte would be at 951 + 73 = 1024, one past the final offset 1023.
  // The block is 0x5A throughout, so no zero byte can be the cause of the refusal.
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, full.data(), 1024, 951), -1);
  // In 32 bits 0xFFFFFFF0 + 0x49 wraps round to 0x39, which looks like a valid offset. The limit
  // therefore has to be tested on the table size itself, not on the sum.
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, full.data(), 1024, 0xFFFFFFF0u), -1);
  EXPECT_TRUE(FolderNames().empty());
  // The largest table size that fits: check bytes end at offset 1023.
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, full.data(), 1024, kMaxFactoryTableSize), 0);
}

TEST_F(PersonalityFileTest, SaveRefusesALengthThatLeavesACheckByteOutOfTheFile) {
  // An end marker inside the configuration's fixed header gives a length
  // below T + 0x4A although the block's check bytes are all there; such a
  // file would be called invalid (and deleted) by the next run.
  const Bytes block = ValidBlock(0x260);
  std::string name;
  // The lengths are 0, 480, 512 and 553. The last one comes closest: a file of 553 bytes ends at
  // offset 552 and lacks the check byte at 553.
  for (std::size_t length : {std::size_t{0}, std::size_t{kT}, std::size_t{kT + 0x20}, std::size_t{kT + 0x49}}) {
    EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), length, kT), -1) << length;
  }
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(FolderNames().empty());
  // 554 bytes is the smallest length that includes offset 553, so the boundary is accepted.
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), kT + 0x4A, kT), 0);
}

TEST_F(PersonalityFileTest, ASecondSaveWithinTheSameSecondFails) {
  fake.clock.SetUtc({2020, 5, 6, 7, 8, 9});
  const Bytes first = ValidBlock(0x260);
  std::string name;
  ASSERT_EQ(SavePersonalityFile(files(), fake.clock, &name, first.data(), 0x260, kT), 0);
  // Kept apart because the same name variable is passed to the failing save below and must still
  // hold this value afterwards.
  const std::string firstName = name;

  Bytes second = ValidBlock(0x300);
  // Without this change the second block would begin with the same 0x260 bytes as the first, since
  // the filler depends on the offset alone.
  second[0] = 0x99;
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, second.data(), 0x300, kT), -1);
  EXPECT_EQ(name, firstName);
  std::string content;
  ASSERT_TRUE(fake.workFolder().ReadFile(firstName, &content));
  EXPECT_EQ(content, AsString(first, 0x260));  // the first file is untouched

  // One second is the resolution of the name, so moving from 07:08:09 to 07:08:10 is enough to
  // give the second save a free name.
  fake.clock.AdvanceMs(1000);
  ASSERT_EQ(SavePersonalityFile(files(), fake.clock, &name, second.data(), 0x300, kT), 0);
  EXPECT_EQ(name, "sf20200506_070810.mem");
}

#ifndef _WIN32
// Creation must be exclusive: opening the name in the ordinary way would write the block through
// the link into the file it points to.
TEST_F(PersonalityFileTest, SaveNeverFollowsASymbolicLink) {
  fake.clock.SetUtc({2021, 1, 2, 3, 4, 5});
  const std::string target = fake.workFolder().PathOf("victim.txt");
  Put("victim.txt", "keep me");
  // The link bears the very name that the clock setting above produces, so the save meets it when
  // it creates its file.
  std::filesystem::create_symlink(target, fake.workFolder().PathOf("sf20210102_030405.mem"));
  const Bytes block = ValidBlock();
  std::string name;
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), 0x260, kT), -1);
  std::string content;
  ASSERT_TRUE(fake.workFolder().ReadFile("victim.txt", &content));
  EXPECT_EQ(content, "keep me");

  // A dangling link is not followed either: its target is not created.
  fake.clock.AdvanceMs(1000);
  // The clock is now at 03:04:06, matching the second link. A separate exists test that follows
  // links would report this name as free, which is why the dangling case is tried too.
  const std::string missing = fake.workFolder().PathOf("not-there");
  std::filesystem::create_symlink(missing, fake.workFolder().PathOf("sf20210102_030406.mem"));
  EXPECT_EQ(SavePersonalityFile(files(), fake.clock, &name, block.data(), 0x260, kT), -1);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Both saves failed, so no name may have been stored.
  EXPECT_TRUE(name.empty());
}
#endif

// --- ReadPersonalityFile --------------------------------------------------

TEST_F(PersonalityFileTest, ReadTakesTheNewestFileAndZeroesTheRestOfTheBlock) {
  const Bytes saved = ValidBlock(0x260);
  Put("sf20140101_120000.mem", AsString(saved, 0x260));
  // The older file is longer and full of 0x77, so bytes taken from it would show up after offset
  // 0x260.
  Put("sf20131231_235959.mem", std::string(0x300, '\x77'));
  // Filled with 0xFF so that the zeroes checked past the file's end must have been written by the
  // read.
  Bytes block(1024, 0xFF);
  std::string name;
  ASSERT_EQ(ReadPersonalityFile(files(), &name, block.data(), kT), 0x260);
  EXPECT_EQ(name, "sf20140101_120000.mem");
  EXPECT_EQ(AsString(block, 0x260), AsString(saved, 0x260));
  for (std::size_t i = 0x260; i < 1024; ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST_F(PersonalityFileTest, ReadRefusesFilesThatFailTheChecks) {
  struct Case {
    const char* what;
    std::string content;
    std::uint32_t t;
  };
  // This file has a sufficient length and fails on one cleared byte alone, at offset 552.
  Bytes zeroCheck = ValidBlock(0x260);
  zeroCheck[kT + 0x48] = 0;
  // The filler 0x42 is not zero, so the short files fail because their missing check bytes are
  // read as zero: 553 bytes leave offset 553 empty. In the last row the file is a full 1024 bytes
  // and the table size 951 is what rules it out.
  const Case cases[] = {
      {"100 bytes", std::string(100, '\x42'), kT},
      {"ends one byte before the last check byte", std::string(kT + 0x49, '\x42'), kT},
      {"zero check byte", AsString(zeroCheck, 0x260), kT},
      {"empty", std::string(), kT},
      {"table size past the block", std::string(1024, '\x42'), 951},
  };
  for (const Case& c : cases) {
    platform::FakeServices local;
    ASSERT_TRUE(local.workFolder().WriteFile("sf20140101_120000.mem", c.content));
    Bytes block(1024, 0);
    std::string name;
    EXPECT_EQ(ReadPersonalityFile(local.files(), &name, block.data(), c.t), -1) << c.what;
    EXPECT_EQ(name, "sf20140101_120000.mem") << c.what;  // the name is left for the deletion
  }
}

// A save never writes more than the factory block: a longer file is no
// personality file of ours, and its first 1024 bytes are no calibration.
TEST_F(PersonalityFileTest, OnlyAFileOfAtMost1024BytesIsAcceptable) {
  Bytes full = ValidBlock(1024);
  // Exactly 1024 bytes is still acceptable, although the file then holds no end marker.
  Put("sf20140101_120000.mem", AsString(full, 1024));
  Bytes block(1024, 0);
  std::string name;
  EXPECT_EQ(ReadPersonalityFile(files(), &name, block.data(), kT), 1024);

  // The 1025-byte file is one second newer, so it is the one chosen. The read does not fall back
  // to the good older file, which sets it apart from ReadNewestUsablePersonalityFile.
  Put("sf20140101_120001.mem", AsString(full, 1024) + "x");
  // Starts at a refusal value so that the kNone expected below must have been stored by the call.
  platform::ReadRefusal why = platform::ReadRefusal::kCannotOpen;
  EXPECT_EQ(ReadPersonalityFile(files(), &name, block.data(), kT, &why), -1);
  EXPECT_EQ(name, "sf20140101_120001.mem");
  EXPECT_EQ(why, platform::ReadRefusal::kNone);  // read, but not acceptable: a corrupt file
}

#ifndef _WIN32
// What is not a regular file is not acceptable, and the caller learns that
// it could not be read at all (so that nobody deletes it).
TEST_F(PersonalityFileTest, WhatIsNotARegularFileIsRefusedAsSuch) {
  const std::string path = fake.workFolder().PathOf("sf20140101_120000.mem");
  for (const char* kind : {"fifo", "device", "folder"}) {
    // The same path is used for each kind, so the previous entry has to go before the next one is
    // made.
    std::filesystem::remove(path);
    if (std::string(kind) == "fifo") {
      // Opening a pipe for reading in the usual blocking way waits for a writer, so a read that
      // did not look at the file type first could hang here.
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else if (std::string(kind) == "device") {
      // A link to an endless source of bytes: a plain read could fill the whole block, so it is
      // the type of the target that must lead to the refusal.
      ASSERT_EQ(symlink("/dev/urandom", path.c_str()), 0);
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    }
    Bytes block(1024, 0);
    std::string name = "before";
    platform::ReadRefusal why = platform::ReadRefusal::kNone;
    const std::int32_t result = ReadPersonalityFile(files(), &name, block.data(), kT, &why);
    EXPECT_EQ(result, -1) << kind;
    if (std::string(kind) == "folder") {
      EXPECT_EQ(name, "before");  // a folder is never found
    } else {
      EXPECT_EQ(why, platform::ReadRefusal::kNotRegularFile) << kind;
    }
  }
}
#endif

TEST_F(PersonalityFileTest, ReadWithoutAFileOrArguments) {
  Bytes block(1024, 0);
  std::string name = "earlier";
  // An empty folder gives -1 and keeps the earlier name, while a missing argument gives -2, so
  // callers can tell the two apart.
  EXPECT_EQ(ReadPersonalityFile(files(), &name, block.data(), kT), -1);
  EXPECT_EQ(name, "earlier");
  EXPECT_EQ(ReadPersonalityFile(files(), nullptr, block.data(), kT), -2);
  EXPECT_EQ(ReadPersonalityFile(files(), &name, nullptr, kT), -2);
}

// --- The state folder's copies -----------------------------------------

TEST_F(PersonalityFileTest, TheNewestUsableStateCopyIsTakenPastUnusableOnes) {
  // Newest first, the zeroed file of 4 January and the 100-byte file of 3 January are rejected,
  // then the one of 2 January is used. The file of 1 January is valid too but older, and the
  // folder dated 5 January is no candidate.
  const Bytes older = ValidBlock(0x260);
  Bytes newer = ValidBlock(0x2A0);
  // The older block begins with 0x11, so the first byte also shows which of the two files was
  // loaded.
  newer[0] = 0x42;
  Put("sf20260101_090000.mem", AsString(older, 0x260));
  Put("sf20260102_080000.mem", AsString(newer, 0x2A0));
  Put("sf20260103_070000.mem", AsString(newer, 100));      // too short: no check bytes
  Put("sf20260104_060000.mem", std::string(0x260, '\0'));  // zero check bytes
  ASSERT_TRUE(std::filesystem::create_directory(fake.workFolder().PathOf("sf20260105_050000.mem")));
  Put("sf0_0.mem", AsString(newer, 0x2A0));  // never a saved name
  Bytes block(1024, 0x77);
  std::string name = "before";
  EXPECT_EQ(ReadNewestUsablePersonalityFile(files(), &name, block.data(), kT), 0x2A0);
  EXPECT_EQ(name, "sf20260102_080000.mem");
  EXPECT_EQ(AsString(block, 0x2A0), AsString(newer, 0x2A0));
  // The block was filled with 0x77, so this zero shows that the rest was cleared.
  EXPECT_EQ(block[0x2A0], 0);  // zero past the file
  // The unusable ones stay where they are.
  EXPECT_TRUE(Exists("sf20260103_070000.mem"));
  EXPECT_TRUE(Exists("sf20260104_060000.mem"));
}

#ifndef _WIN32
TEST_F(PersonalityFileTest, StateCopiesThatCannotBeTrustedAreReportedAndPassedOver) {
  platform::TempFolder state;
  // This file service also refuses files that others may write to, which the expected reasons
  // below depend on.
  std::unique_ptr<platform::Files> own = platform::CreatePrivateFiles(state.path());
  const Bytes good = ValidBlock(0x260);
  ASSERT_TRUE(state.WriteFile("sf20260101_090000.mem", AsString(good, 0x260)));
  ASSERT_TRUE(state.WriteFile("sf20260102_090000.mem", AsString(good, 0x260)));
  // The mode is set with chmod because the process's umask could remove write bits from a newly
  // created file.
  ASSERT_EQ(chmod(state.PathOf("sf20260102_090000.mem").c_str(), 0666), 0);
  // Mode 0600 keeps others out, so the pipe is refused for its type and not for its permissions.
  ASSERT_EQ(mkfifo(state.PathOf("sf20260103_090000.mem").c_str(), 0600), 0);
  ASSERT_TRUE(state.WriteFile("sf20260104_090000.mem", std::string(100, '\x11')));  // merely unusable
  Bytes block(1024, 0);
  std::string name;
  std::vector<SkippedCopy> skipped;
  EXPECT_EQ(ReadNewestUsablePersonalityFile(*own, &name, block.data(), kT, &skipped), 0x260);
  EXPECT_EQ(name, "sf20260101_090000.mem");
  // The skipped list follows the search order, so the pipe of 3 January comes before the file of 2
  // January. The 100-byte file was read and merely found unusable, so it is not listed.
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "sf20260103_090000.mem");
  EXPECT_EQ(skipped[0].why, platform::ReadRefusal::kNotRegularFile);
  EXPECT_EQ(skipped[1].name, "sf20260102_090000.mem");
  EXPECT_EQ(skipped[1].why, platform::ReadRefusal::kWritableByOthers);
}
#endif

TEST_F(PersonalityFileTest, NoUsableStateCopyLeavesNameAndBlockAlone) {
  Put("sf20260103_070000.mem", std::string(100, '\x11'));
  Bytes block(1024, 0x77);
  std::string name = "before";
  EXPECT_EQ(ReadNewestUsablePersonalityFile(files(), &name, block.data(), kT), -1);
  EXPECT_EQ(name, "before");
  // A candidate of 100 bytes was there to be tried, yet the caller's block must keep its old
  // contents when nothing is accepted.
  EXPECT_EQ(block, Bytes(1024, 0x77));
}

// The caller supplies the name here, so no clock is involved and repeating a name is enough to
// meet the exclusive creation.
TEST_F(PersonalityFileTest, ACopyIsSavedUnderTheGivenNameOnlyOnce) {
  const Bytes block = ValidBlock(0x260);
  EXPECT_EQ(SavePersonalityCopy(files(), "sf20260312_101530.mem", block.data(), 0x260, kT), 0);
  std::string content;
  ASSERT_TRUE(fake.workFolder().ReadFile("sf20260312_101530.mem", &content));
  EXPECT_EQ(content, AsString(block, 0x260));
  // Refused even though the contents are identical: an existing name is enough, and the bytes are
  // not compared.
  EXPECT_EQ(SavePersonalityCopy(files(), "sf20260312_101530.mem", block.data(), 0x260, kT), -1);
  // The same refusals as a save.
  EXPECT_EQ(SavePersonalityCopy(files(), "sf20260312_101531.mem", block.data(), kT + 0x49, kT), -1);
  EXPECT_EQ(SavePersonalityCopy(files(), "sf20260312_101532.mem", Bytes(1024, 0).data(), 0x260, kT), -1);
  EXPECT_EQ(SavePersonalityCopy(files(), "", block.data(), 0x260, kT), -1);
  EXPECT_FALSE(Exists("sf20260312_101531.mem"));
  EXPECT_FALSE(Exists("sf20260312_101532.mem"));
}

// Save and read must agree on length limits and check bytes; if just one of them were tightened, a
// run could store a file that the next run rejects.
TEST_F(PersonalityFileTest, WhatASaveWritesAReadAccepts) {
  const Bytes block = ValidBlock(0x2F0);
  std::string saved;
  ASSERT_EQ(SavePersonalityFile(files(), fake.clock, &saved, block.data(), 0x2F0, kT), 0);
  Bytes back(1024, 0);
  std::string found;
  ASSERT_EQ(ReadPersonalityFile(files(), &found, back.data(), kT), 0x2F0);
  EXPECT_EQ(found, saved);
  EXPECT_EQ(AsString(back, 0x2F0), AsString(block, 0x2F0));
}

// --- DeletePersonalityFile ------------------------------------------------

TEST_F(PersonalityFileTest, DeleteRemovesOnlyTheNamedFile) {
  Put("sf20140101_120000.mem", "a");
  Put("sf20131231_235959.mem", "b");
  EXPECT_TRUE(DeletePersonalityFile(files(), "sf20140101_120000.mem"));
  EXPECT_FALSE(Exists("sf20140101_120000.mem"));
  EXPECT_TRUE(Exists("sf20131231_235959.mem"));
  // The file is already gone, so a repeated deletion reports false instead of counting as done.
  EXPECT_FALSE(DeletePersonalityFile(files(), "sf20140101_120000.mem"));
  EXPECT_FALSE(DeletePersonalityFile(files(), ""));
  EXPECT_TRUE(Exists("sf20131231_235959.mem"));
}

#ifndef _WIN32
// Every look answers one of its kinds: a folder that cannot be listed is
// not one without files, and a file that cannot be read is no corrupt one.
TEST_F(PersonalityFileTest, ALookThatFailsIsToldApartFromNothingThere) {
  std::string name = "kept";
  std::string error;
  EXPECT_EQ(FindPersonalityFile(files(), &name, &error), -1);
  Put("plain.txt", "x");
  // The root of this file service is a plain file, so listing it as a folder fails.
  const auto notAFolder = platform::CreateSystemFiles(fake.workFolder().PathOf("plain.txt"));
  EXPECT_EQ(FindPersonalityFile(*notAFolder, &name, &error), -2);
  EXPECT_EQ(name, "kept");
  EXPECT_FALSE(error.empty());
  // The old entry must be cleared on failure, or a caller could take it for a result of this
  // listing.
  std::vector<std::string> names = {"stale"};
  EXPECT_FALSE(ListPersonalityFiles(*notAFolder, &names, &error));
  EXPECT_TRUE(names.empty());
}

TEST_F(PersonalityFileTest, CandidatesAreTakenNewestFirstAndJudgedOneByOne) {
  const Bytes valid = ValidBlock();
  Put("sf20250101_000000.mem", AsString(valid, 0x260));
  Put("sf20260101_000000.mem", "");
  // The pipe can be listed but is not a regular file, so it has to be passed over without being
  // read.
  ASSERT_EQ(mkfifo(fake.workFolder().PathOf("sf20270101_000000.mem").c_str(), 0644), 0);
  // A valid file on a failing disk: its read fails (the first read made).
  Put("sf20280101_000000.mem", AsString(valid, 0x260));
  testsupport::FaultyFiles failing(files());
  // The fault hits the first read alone, so the loop below must visit the newest file first.
  // Listing the names must not use it up.
  failing.Arm(testsupport::FileFault::kRead, 1);
  Put("sf0_0.mem", AsString(valid, 0x260));  // never a candidate

  std::vector<std::string> names;
  ASSERT_TRUE(ListPersonalityFiles(failing, &names, nullptr));
  ASSERT_EQ(names, (std::vector<std::string>{"sf20280101_000000.mem", "sf20270101_000000.mem", "sf20260101_000000.mem",
                                             "sf20250101_000000.mem"}));
  const CandidateState expected[] = {CandidateState::kCouldNotTell, CandidateState::kPassedOver,
                                     CandidateState::kUnacceptable, CandidateState::kAcceptable};
  // The index ties each name to its expected state, and going in order sends the armed fault to
  // the 2028 file. The later files are then read normally.
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Bytes block(1024, 0x77);
    // The length is written for an acceptable file alone, so -1 must survive the other three
    // outcomes.
    std::int32_t length = -1;
    std::string reason;
    EXPECT_EQ(ReadPersonalityCandidate(failing, names[i], block.data(), kT, &length, nullptr, &reason), expected[i]);
    EXPECT_EQ(length, expected[i] == CandidateState::kAcceptable ? 0x260 : -1);
    EXPECT_EQ(reason.empty(), expected[i] == CandidateState::kAcceptable) << reason;
  }
  // A name that was never in the folder stands for one deleted after the listing. The null
  // pointers show that length, refusal and reason may all be left out.
  EXPECT_EQ(
      ReadPersonalityCandidate(files(), "sf20990101_000000.mem", ValidBlock().data(), kT, nullptr, nullptr, nullptr),
      CandidateState::kMissing);
}
#endif

}  // namespace
}  // namespace gleam
