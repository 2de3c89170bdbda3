// The man page of touchpad-sim documents every option its parser takes, so
// that a new option cannot go unmentioned.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim/touchpad_sim_options.h"

namespace {

TEST(ManPageTest, TouchpadSimPageNamesEveryOption) {
  std::ifstream in(TOUCHPAD_SIM_MAN_PAGE);
  ASSERT_TRUE(in) << TOUCHPAD_SIM_MAN_PAGE;
  std::stringstream page;
  page << in.rdbuf();
  const std::string text = page.str();
  const std::vector<std::string> names = sim::TouchpadSimOptionNames();
  ASSERT_GT(names.size(), 20u);
  for (const std::string& name : names) {
    // Each option is set in bold where the page explains it.
    EXPECT_NE(text.find("\\fB--" + name + "\\fR"), std::string::npos) << "--" << name;
  }
}

}  // namespace
