/*
 * Runs Channels over string buffers and compares what reaches the output with what a line observer
 * is handed. The observer only watches: the bytes written stay as they were, even while lines are
 * cut at their ends.
 */
#include "gleam/core/channels.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gleam {
namespace {

class Lines : public LineObserver {
 public:
  void OnLine(ChannelKind channel, const std::string& line) override { seen.emplace_back(channel, line); }
  std::vector<std::pair<ChannelKind, std::string>> seen;
};

TEST(ChannelsTest, ObserverSeesEveryLineAlsoOfTheSwitchedOffVerboseChannel) {
  std::stringbuf out;
  std::stringbuf errors;
  Channels channels(&out, nullptr, &errors);
  Lines lines;
  channels.SetLineObserver(&lines);
  channels.SetVerboseEnabled(false);
  channels.console() << "one" << std::endl;
  // The leading line feed ends an empty line, so the observer gets "" and then "hidden 7", joined
  // from three separate writes.
  channels.verbose() << "\nhidden " << 7 << "\n";
  // Each carriage return ends a line; the line feed from std::endl right after the second one adds
  // no empty line.
  channels.console() << "Update in progress: 5%    \r"
                     << "Update in progress: 100%    \r" << std::endl;
  channels.errors() << "denied" << std::endl;
  channels.console() << "no end";
  // Removing the observer hands over the pending "no end"; " after" then reaches the output alone.
  channels.SetLineObserver(nullptr);
  channels.console() << " after" << std::endl;

  // What the user sees is unchanged.
  EXPECT_EQ(out.str(), "one\nUpdate in progress: 5%    \rUpdate in progress: 100%    \r\nno end after\n");
  EXPECT_EQ(errors.str(), "denied\n");
  using K = ChannelKind;
  const std::vector<std::pair<ChannelKind, std::string>> expected = {
      {K::kConsole, "one"},
      {K::kVerbose, ""},
      {K::kVerbose, "hidden 7"},
      {K::kConsole, "Update in progress: 5%    "},
      {K::kConsole, "Update in progress: 100%    "},
      {K::kErrors, "denied"},
      {K::kConsole, "no end"},
  };
  EXPECT_EQ(lines.seen, expected);
}

TEST(ChannelsTest, FormattingStaysPerChannelThroughTheTap) {
  std::stringbuf out;
  Channels channels(&out);
  channels.ApplyNumberFormatting();
  channels.console() << std::hex << 255 << std::endl;
  channels.verbose() << 255 << std::endl;
  EXPECT_EQ(out.str(), "FF\n255\n");
}

}  // namespace
}  // namespace gleam
