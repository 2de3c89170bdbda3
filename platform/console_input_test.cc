// The real console input on a standard input that is not a terminal: lines
// and keys come from one byte stream, and nothing buffered is lost between
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/fake/temp_folder.h"
#include "platform/services.h"

namespace platform {
namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

class ConsoleInputTest : public ::testing::Test {
 protected:
  // Makes `content` the process's standard input.
  void FeedStdin(const std::string& content) {
    ASSERT_TRUE(folder_.WriteFile("stdin.txt", content));
    ASSERT_NE(std::freopen(folder_.PathOf("stdin.txt").c_str(), "rb", stdin), nullptr);
    std::cin.clear();
  }
  void TearDown() override {
    // Let go of the file so the folder can be removed.
    EXPECT_NE(std::freopen(kNullDevice, "rb", stdin), nullptr);
    std::cin.clear();
  }

  TempFolder folder_;
  std::unique_ptr<SystemServices> system_ = CreateSystemServices();
  ConsoleInput& console_ = system_->services().console;
};

TEST_F(ConsoleInputTest, LinesAndKeysInterleave) {
  FeedStdin("0xFEED\r\n\nyn\nrest of line\nlast");
  std::string line;
  ASSERT_TRUE(console_.ReadLine(&line));
  EXPECT_EQ(line, "0xFEED");  // carriage return stripped
  ASSERT_TRUE(console_.ReadLine(&line));
  EXPECT_EQ(line, "");

  ::testing::internal::CaptureStdout();
  const int first = console_.ReadKey(true);
  const int second = console_.ReadKey(false);
  const std::string shown = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(first, 'y');
  EXPECT_EQ(second, 'n');
  EXPECT_EQ(shown, "y");  // only the key read with echo is shown

  EXPECT_EQ(console_.ReadKey(false), '\n');
  ASSERT_TRUE(console_.ReadLine(&line));
  EXPECT_EQ(line, "rest of line");
  ASSERT_TRUE(console_.ReadLine(&line));
  EXPECT_EQ(line, "last");  // no line feed at the end
  EXPECT_FALSE(console_.ReadLine(&line));
  EXPECT_EQ(console_.ReadKey(false), -1);
  EXPECT_EQ(console_.ReadKey(true), -1);
}

TEST_F(ConsoleInputTest, HighBytesAreReturnedAsUnsigned) {
  FeedStdin("\xE0\xFF");
  EXPECT_EQ(console_.ReadKey(false), 0xE0);
  EXPECT_EQ(console_.ReadKey(false), 0xFF);
  EXPECT_EQ(console_.ReadKey(false), -1);
}

TEST_F(ConsoleInputTest, EmptyInputEndsAtOnce) {
  FeedStdin("");
  std::string line = "old";
  EXPECT_FALSE(console_.ReadLine(&line));
  EXPECT_EQ(line, "");
  EXPECT_EQ(console_.ReadKey(false), -1);
}

}  // namespace
}  // namespace platform
