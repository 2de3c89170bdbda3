/*
 * Checks that line and key reads consume one script in turn, and how each behaves at its end.
 */
#include "platform/fake/fake_console_input.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform {
namespace {

// The "\r\n" is removed whole, the lone "\n" reads as an empty line, and the keys go on from
// there.
TEST(FakeConsoleInputTest, LinesAndKeysShareOneStream) {
  FakeConsoleInput in("0xFEED\r\n\nyn");
  std::ostringstream shown;
  in.echoTo = &shown;
  std::string line;
  ASSERT_TRUE(in.ReadLine(&line));
  EXPECT_EQ(line, "0xFEED");
  ASSERT_TRUE(in.ReadLine(&line));
  EXPECT_EQ(line, "");
  EXPECT_EQ(in.ReadKey(true), 'y');
  EXPECT_EQ(in.ReadKey(false), 'n');
  EXPECT_EQ(in.ReadKey(false), -1);
  EXPECT_FALSE(in.ReadLine(&line));
  // One failed key read and one failed line read.
  EXPECT_EQ(in.eofReads(), 2);
  EXPECT_EQ(in.echoed(), "y");
  EXPECT_EQ(shown.str(), "y");
}

TEST(FakeConsoleInputTest, LastLineWithoutLineFeedCounts) {
  FakeConsoleInput in("a\nlast");
  std::string line;
  EXPECT_TRUE(in.ReadLine(&line));
  EXPECT_TRUE(in.ReadLine(&line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(in.ReadLine(&line));
  // At the end of input nothing is echoed, even with echo on.
  EXPECT_EQ(in.ReadKey(true), -1);
  EXPECT_EQ(in.echoed(), "");
}

}  // namespace
}  // namespace platform
