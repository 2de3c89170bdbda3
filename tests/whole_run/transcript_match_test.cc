// The transcript comparison itself: it must fail on any difference outside
// the wildcards, and the wildcards must not swallow more than they stand for.
#include <gtest/gtest.h>

#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"

namespace wholerun {
namespace {

struct MatchCase {
  std::string expected;
  std::string actual;
  bool matches;
};

class TranscriptMatchTest : public ::testing::TestWithParam<MatchCase> {};

// One body serves both outcomes: the comparison's result is cast to bool and held against the
// verdict of the case, so an unwanted match fails the test just as a missed one does.
TEST_P(TranscriptMatchTest, Compares) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(static_cast<bool>(TranscriptMatches(c.expected, c.actual)), c.matches)
      << "expected \"" << c.expected << "\" actual \"" << c.actual << "\"";
}

// kAnyText stands for text inside one line: "ERROR 12" or nothing at all fits, "1\n2" does not.
// kAnyLines stands for zero or more whole lines, so "1\n2b\n" fails because the expected "b" has
// to begin a line. Outside the wildcards a surplus or missing final line end is a difference too.
INSTANTIATE_TEST_SUITE_P(Cases, TranscriptMatchTest,
                         ::testing::Values(MatchCase{"a\nb\n", "a\nb\n", true}, MatchCase{"a\nb\n", "a\nc\n", false},
                                           MatchCase{"a\nb\n", "a\nb\n\n", false}, MatchCase{"a\nb\n", "a\nb", false},
                                           MatchCase{"x" + kAnyText + "\ny\n", "xERROR 12\ny\n", true},
                                           MatchCase{"x" + kAnyText + "\ny\n", "x\ny\n", true},
                                           MatchCase{"x" + kAnyText + "\ny\n", "x1\n2\ny\n", false},
                                           MatchCase{"a\n" + kAnyLines + "b\n", "a\nb\n", true},
                                           MatchCase{"a\n" + kAnyLines + "b\n", "a\n1\n2\nb\n", true},
                                           MatchCase{"a\n" + kAnyLines + "b\n", "a\n1\n2b\n", false},
                                           MatchCase{"a\n" + kAnyLines + "b\n", "a\n1\n2\nc\n", false}));

}  // namespace
}  // namespace wholerun
