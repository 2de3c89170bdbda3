/*
 * Guards the agreement between the result codes and their table rows: sample rows from both ends
 * and the middle, distinct names for the whole range, and the fallback outside it.
 */
#include "gleam/core/result_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace gleam {
namespace {

// A row inserted or removed in the middle shifts the later ones, so checks on the last codes
// reveal a misplaced row.
TEST(ResultCodes, TableEntriesMatchTheirCodes) {
  EXPECT_STREQ(ResultName(UPD_err_none), "UPD_err_none");
  EXPECT_STREQ(ResultMessage(UPD_err_none), "Firmware was successfully updated.");
  EXPECT_STREQ(ResultAdvice(UPD_err_none), "Congratulations!");
  EXPECT_STREQ(ResultName(UPD_err_bootloader), "UPD_err_bootloader");
  EXPECT_STREQ(ResultMessage(UPD_err_bootloader), "ERROR: Bootloader error.");
  EXPECT_STREQ(ResultName(UPD_err_low_battery), "UPD_err_low_battery");
  EXPECT_STREQ(ResultAdvice(UPD_err_low_battery),
               "Please recharge battery or use AC power source to complete the operation.");
  EXPECT_STREQ(ResultName(UPD_err_write_report), "UPD_err_write_report");
  EXPECT_STREQ(ResultMessage(UPD_err_reconnect_bootloader), "ERROR: Cannot reconnect to Bootloader device.");
  // The last code must stay one below kResultCodeCount, because codes start at 0.
  EXPECT_EQ(static_cast<int>(UPD_err_bootloader), 27);
}

TEST(ResultCodes, EveryCodeHasItsOwnName) {
  std::set<std::string> names;
  for (int c = 0; c < kResultCodeCount; ++c) {
    const char* name = ResultName(static_cast<ResultCode>(c));
    EXPECT_EQ(std::strncmp(name, "UPD_err_", 8), 0) << c;
    // The set drops duplicates, so its size reaches the count only if no name repeats.
    names.insert(name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kResultCodeCount));
}

TEST(ResultCodes, OutOfRangeFallsBackToUpdateFailed) {
  // 28 is the first value past the table, -1 the last one before it.
  EXPECT_STREQ(ResultMessage(static_cast<ResultCode>(28)), "Firmware update failed.");
  EXPECT_STREQ(ResultAdvice(static_cast<ResultCode>(-1)), "Sorry about that!");
}

}  // namespace
}  // namespace gleam
