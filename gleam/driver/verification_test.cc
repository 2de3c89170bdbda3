#include <gtest/gtest.h>

#include <string>

#include "gleam/image/hex_file.h"
#include "gleam/image/info_block.h"
#include "reportlink/report_link.h"
#include "tests/support/phase_test_fixture.h"

namespace gleam {
namespace {

using testing::PhaseTest;
using Action = testing::SteeredBackend::Action;

class VerificationTest : public PhaseTest {
 protected:
  void UpdateTo(const sim::TouchpadSettings& s = sim::TouchpadSettings()) {
    Start(s, sim::NewerSampleImage(s.variant));
    Discover();
    ASSERT_TRUE(UpdateAsLoop()) << verbose();
    ClearOutput();
  }
};

TEST_F(VerificationTest, NewFirmwareIdsAreReadBack) {
  UpdateTo();
  VerifyAsLoop();
  EXPECT_EQ(console(), "\nVerifying update . . .\n");
  const std::string v = verbose();
  EXPECT_TRUE(v.starts_with("\n\nReconnect Using the following IDs -  Vendor: 0x"));
  EXPECT_NE(v.find("\n                                        Product: 0xE000\nReConnect successful\n"
                   "Getting Access Offset Address..."),
            std::string::npos)
      << v;
  EXPECT_NE(v.find("\n  Access Address Offset: 0x1FFF3F34\nGetting New Firmware ID..."), std::string::npos) << v;
  EXPECT_NE(v.find("\n  New Firmware ID: 0x0503\n"), std::string::npos) << v;
  EXPECT_NE(v.find("\n  New Image Firmware ID: 0x0503\n"), std::string::npos) << v;
  EXPECT_NE(v.find("\n  New Flash Firmware ID: 0x0503\n"), std::string::npos) << v;
  EXPECT_TRUE(run->outcome.updateVerified);
  EXPECT_EQ(run->outcome.exitValue, 0);
  EXPECT_FALSE(run->outcome.restartAdvised);
}

TEST_F(VerificationTest, TouchpadThatDoesNotComeBackStillCountsAsVerified) {
  UpdateTo();
  touchpad->settings().resetDelayMs = sim::kNever;
  // The reset was already sent; take the touchpad off the bus for good.
  touchpad->PowerCycle(sim::kNever);
  const std::uint64_t before = fake.clock.totalSleptMs();
  VerifyAsLoop();
  EXPECT_EQ(console(), "\nVerifying update . . .\n\n  Unable to reconnect to touchpad device\n");
  // Reconnect: 100 ms, then twenty attempts a second apart.
  EXPECT_EQ(fake.clock.totalSleptMs() - before, 20100u);
  EXPECT_EQ(verbose().find("New Firmware ID"), std::string::npos);
  EXPECT_TRUE(run->outcome.updateVerified);
  EXPECT_TRUE(run->outcome.restartAdvised);
  EXPECT_TRUE(leftInBootloader);
  EXPECT_EQ(run->outcome.exitValue, 0);

  // The closing steps cannot reach the touchpad: FeedConfig1 fails, the
  // exit value becomes -1, the link is still disconnected.
  ClearOutput();
  EndSequence();
  EXPECT_NE(verbose().find("Restoring FeedConfig1..."), std::string::npos);
  EXPECT_NE(verbose().find("\nERROR - Cannot write memory location\n"), std::string::npos);
  EXPECT_EQ(verbose().find("FeedConfig1 reads"), std::string::npos);  // not read back in the bootloader state
  EXPECT_EQ(run->outcome.code, UPD_err_cannot_write_memory);
  EXPECT_EQ(run->outcome.exitValue, -1);
  EXPECT_TRUE(run->outcome.updateVerified);
  EXPECT_TRUE(run->outcome.restartAdvised);
}

// One memory read to fail, with the message and result code that identify it.
struct ReadFailureCase {
  int failingRead;  // 0: access offset, 1..3: the firmware IDs
  const char* line;
  ResultCode code;
};

// Repeats one test body for each of the four reads verification makes.
class VerificationReadFailureTest : public VerificationTest, public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(VerificationReadFailureTest, EndsVerificationUnverified) {
  const ReadFailureCase& c = GetParam();
  UpdateTo();
  const std::uint32_t offset = update.accessOffset.value;
  const std::uint32_t addresses[] = {0xFFFFFFFCu, 0xC2C0u, 0x080029C0u - offset, 0x0800FDE0u - offset};
  const std::uint32_t failing = addresses[c.failingRead];
  backend.onSet = [failing](const std::uint8_t* r) {
    return r[1] == sim::cmd::kReadMemory && testing::ReportLe32(r + 2) == failing ? Action::kFail : Action::kPass;
  };
  VerifyAsLoop();
  EXPECT_NE(verbose().find(std::string(c.line) + "\n"), std::string::npos) << verbose();
  EXPECT_EQ(run->outcome.code, c.code);
  EXPECT_FALSE(run->outcome.updateVerified);
  EXPECT_TRUE(run->outcome.restartAdvised);
}

// The number picks the address; text and code must belong to the same read.
INSTANTIATE_TEST_SUITE_P(
    Reads, VerificationReadFailureTest,
    ::testing::Values(ReadFailureCase{0, "\nERROR - Cannot read memory location", UPD_err_cannot_read_memory},
                      ReadFailureCase{1, "\nERROR - Cannot read RAM memory location", UPD_err_cannot_read_ram},
                      ReadFailureCase{2, "\nERROR - Cannot read Image memory location", UPD_err_cannot_read_image},
                      ReadFailureCase{3, "\nERROR - Cannot read Flash memory location", UPD_err_cannot_read_flash}));

TEST_F(VerificationTest, TouchpadThatStartedInItsBootloaderIsNotReadBack) {
  sim::TouchpadSettings s;
  s.startInBootloader = true;
  UpdateTo(s);
  VerifyAsLoop();
  EXPECT_NE(verbose().find("ReConnect successful\n\n  Access Address Offset: 0x00000000\n"), std::string::npos)
      << verbose();
  EXPECT_EQ(Commands(sim::cmd::kReadMemory), 0u);
  EXPECT_TRUE(run->outcome.updateVerified);
  EXPECT_TRUE(run->outcome.restartAdvised);
}

}  // namespace
}  // namespace gleam
