/*
 * Runs BL_ReadMemory and BL_WriteMemory against a simulated touchpad and judges them by what can
 * be observed: the result, the recorded requests, the printed text and the pauses. Faults set
 * before a call make chosen transfers or answers go wrong, which drives the retry loop. The
 * request count then tells how many attempts were made, and the list of pauses how many chunks
 * succeeded. gtest builds a new fixture, and with it a new rig, for each test, so faults and
 * recordings do not carry over.
 */
#include "gleam/protocol/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "gleam/protocol/fletcher.h"
#include "gleam/protocol/status.h"
#include "tests/support/protocol_test_rig.h"

namespace gleam {
namespace {

using testing::Count;
using testing::SimRig;

using Report = std::vector<std::uint8_t>;

// The top byte is made unsigned before the shift, because a value of 0x80 or more would not fit a
// signed int, as with address 0xFFFFFFFC. The caller must make sure that four bytes are there.
std::uint32_t Le32(const Report& r, std::size_t at) {
  return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (static_cast<std::uint32_t>(r[at + 3]) << 24);
}
std::uint16_t Le16(const Report& r, std::size_t at) { return static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8)); }

// Mirrors the numbers in the error lines: upper case, padded with zeros only when a width is
// given. Hex(0x3F, 4) is "003F", Hex(0x3F) is "3F".
std::string Hex(unsigned value, int width = 0) {
  std::ostringstream s;
  s << std::hex << std::uppercase;
  if (width > 0) s << std::setfill('0') << std::setw(width);
  s << value;
  return s.str();
}

// The Fletcher-16 of a correct memory answer: address, length, data.
std::uint16_t AnswerChecksum(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  // Built from the values instead of a received report, in the order the answer holds them: four
  // address bytes, two length bytes, then the data, low bytes first.
  std::vector<std::uint8_t> bytes = {
      static_cast<std::uint8_t>(address),       static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24),
      static_cast<std::uint8_t>(data.size()),   static_cast<std::uint8_t>(data.size() >> 8)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return Fletcher16(bytes.data(), bytes.size());
}

// A flash address of the application and its device address.
constexpr std::uint32_t kFlashAddress = 0x08002800;

// Two kinds of address are in use: BL_ReadMemory and the recorded requests work with device
// addresses, while Flash takes image addresses. DeviceAt converts from the second to the first.
class MemoryRead : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a rig
  // that did not connect.
  void SetUp() override { ASSERT_TRUE(rig.connected); }
  sim::Faults& faults() { return rig.touchpad->settings().faults; }
  std::uint32_t DeviceAt(std::uint32_t imageAddress) { return rig.touchpad->DeviceAddressOf(imageAddress); }
  std::vector<std::uint8_t> Flash(std::uint32_t imageAddress, std::size_t n) {
    return rig.touchpad->ReadFlash(imageAddress, n);
  }
  // `at` throws when there are fewer requests, so a missing one fails the test instead of being
  // read out of bounds.
  Report Request(std::size_t i) { return rig.recorder.WithCommand(BL_cmd_read_memory).at(i); }
  // Counts attempts, not chunks: one good chunk followed by one that fails ten times gives 11.
  std::size_t Requests() { return rig.recorder.WithCommand(BL_cmd_read_memory).size(); }

  SimRig rig;
};

TEST_F(MemoryRead, AccessOffsetWordIsOneChunk) {
  std::uint8_t word[4] = {};
  // The last four bytes of the 32-bit address space, read as one chunk, so no further chunk
  // address has to wrap.
  EXPECT_EQ(BL_ReadMemory(rig.dev, 0xFFFFFFFC, 4, word), 0);
  EXPECT_EQ(word[0] | (word[1] << 8) | (word[2] << 16) | (static_cast<std::uint32_t>(word[3]) << 24),
            rig.touchpad->AccessOffset());
  ASSERT_EQ(Requests(), 1u);
  const Report r = Request(0);
  ASSERT_EQ(r.size(), 531u);
  EXPECT_EQ(r[0], 7);
  EXPECT_EQ(Le32(r, 2), 0xFFFFFFFCu);
  EXPECT_EQ(Le16(r, 6), 4);
  // The request defines only bytes 0 to 7. The rest is zero because this is the first use of a
  // buffer that starts zeroed.
  EXPECT_TRUE(std::all_of(r.begin() + 8, r.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig.out.Text(), "\nReading Memory Addresses...\n");
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{100});
}

TEST_F(MemoryRead, ChunksOfFiveHundredWithAPauseAfterEach) {
  const std::uint32_t a = DeviceAt(kFlashAddress);
  std::vector<std::uint8_t> data(1024, 0xAA);
  EXPECT_EQ(BL_ReadMemory(rig.dev, a, 1024, data.data()), 0);
  EXPECT_EQ(data, Flash(kFlashAddress, 1024));
  ASSERT_EQ(Requests(), 3u);
  const std::uint32_t addresses[] = {a, a + 500, a + 1000};
  // 1024 = 500 + 500 + 24; each address is the start plus the lengths before it.
  const std::uint16_t lengths[] = {500, 500, 24};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Le32(Request(i), 2), addresses[i]) << i;
    EXPECT_EQ(Le16(Request(i), 6), lengths[i]) << i;
  }
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<std::uint32_t>{100, 100, 100}));
  EXPECT_EQ(rig.out.Text(), "\nReading Memory Addresses...\n");
}

TEST_F(MemoryRead, ChunkBoundaries) {
  for (std::uint16_t n : {500, 501}) {
    // Both lengths run on the same rig; without this the second pass would also count the request
    // of the first.
    rig.recorder.written.clear();
    std::vector<std::uint8_t> data(n);
    EXPECT_EQ(BL_ReadMemory(rig.dev, DeviceAt(kFlashAddress), n, data.data()), 0);
    EXPECT_EQ(data, Flash(kFlashAddress, n));
    ASSERT_EQ(Requests(), n == 500 ? 1u : 2u);
    if (n == 501) {
      EXPECT_EQ(Le16(Request(1), 6), 1);
    }
  }
}

TEST_F(MemoryRead, TheLargestCall) {
  // The highest value a 16-bit length can hold.
  std::vector<std::uint8_t> data(65535);
  EXPECT_EQ(BL_ReadMemory(rig.dev, DeviceAt(0x08000000), 65535, data.data()), 0);
  EXPECT_EQ(data, Flash(0x08000000, 65535));
  EXPECT_EQ(Requests(), 132u);  // 131 x 500 + 35
  EXPECT_EQ(Le16(Request(131), 6), 35);
  // One pause of 100 ms for each of the 132 chunks.
  EXPECT_EQ(rig.clock.totalSleptMs(), 13200u);
}

// Bytes a request does not define keep what the previous answer left.
TEST_F(MemoryRead, TheBufferIsReusedForEveryChunk) {
  std::vector<std::uint8_t> data(600);
  ASSERT_EQ(BL_ReadMemory(rig.dev, DeviceAt(kFlashAddress), 600, data.data()), 0);
  const Report second = Request(1);
  // Bytes 8 and 9 of the first answer (the high half of its address), its
  // length and its data are still there.
  const std::uint32_t first = DeviceAt(kFlashAddress);
  // An answer has its address in bytes 6 to 9. The new request wrote its own length over bytes 6
  // and 7, so only the high half is left.
  EXPECT_EQ(Le16(second, 8), static_cast<std::uint16_t>(first >> 16));
  EXPECT_EQ(Le16(second, 10), 500);
  // The answer's data starts at byte 12, and 500 bytes of it end before byte 512.
  const std::vector<std::uint8_t> leftover(second.begin() + 12, second.begin() + 512);
  EXPECT_EQ(leftover, std::vector<std::uint8_t>(data.begin(), data.begin() + 500));
}

TEST_F(MemoryRead, WrongChecksumTwiceThenGood) {
  // The first number is the answer at which the fault starts, the second how many answers it hits:
  // here attempts 0 and 1, so that attempt 2 succeeds.
  faults().badChecksumAnswer = {1, 2};
  // Must come before the call. It also drops the opening verbose line, which leaves just the two
  // mismatch lines in the text below.
  rig.out.channels.SetVerboseEnabled(false);  // the mismatch is a console line
  const std::uint32_t a = rig.touchpad->DeviceAddressOf(kFlashAddress);
  std::vector<std::uint8_t> data(16);
  EXPECT_EQ(BL_ReadMemory(rig.dev, a, 16, data.data()), 0);
  EXPECT_EQ(data, Flash(kFlashAddress, 16));
  const std::uint16_t good = AnswerChecksum(a, data);
  const std::uint16_t sent = good ^ 0x0101;  // what the faulty answers carry
  // "expected" is the checksum computed from the answer, "got" the one it carried. Only the first
  // is padded, as a stream width holds for a single value.
  const std::string line = "\nError - Checksums Do Not Match, expected 0x" + Hex(good, 4) + " got 0x" + Hex(sent);
  EXPECT_EQ(rig.out.Text(), line + " attempt0\n" + line + " attempt1\n");
  EXPECT_EQ(Requests(), 3u);
  // Failed attempts are repeated without a pause; only the good one is followed by 100 ms.
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{100});
  // The console was switched to hexadecimal and stays there.
  EXPECT_EQ(rig.out.channels.console().flags() & std::ios::basefield, std::ios::hex);
}

TEST_F(MemoryRead, AChunkThatFailsTenTimesEndsTheCall) {
  // Answer 1 serves the first chunk, answers 2 to 11 are the ten attempts of the second: 11
  // requests in all.
  faults().badChecksumAnswer = {2, 10};  // every attempt of the second chunk
  std::vector<std::uint8_t> data(1200, 0xAA);
  EXPECT_EQ(BL_ReadMemory(rig.dev, DeviceAt(kFlashAddress), 1200, data.data()), -1);
  EXPECT_EQ(Requests(), 11u);  // the third chunk is never asked for
  // A retry asks for the same address again; the offset moves on only after a chunk has passed its
  // checks.
  for (std::size_t i = 1; i < 11; ++i) EXPECT_EQ(Le32(Request(i), 2), DeviceAt(kFlashAddress) + 500) << i;
  const auto flash = Flash(kFlashAddress, 500);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), data.begin()));
  // Data is copied only after all checks have passed, so nothing from the bad answers reaches the
  // destination.
  EXPECT_TRUE(std::all_of(data.begin() + 500, data.end(), [](std::uint8_t b) { return b == 0xAA; }));
  const std::string text = rig.out.Text();
  for (int i = 0; i < 10; ++i) EXPECT_NE(text.find(" attempt" + std::to_string(i) + "\n"), std::string::npos) << i;
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{100});
}

TEST_F(MemoryRead, WrongAddressAndWrongLengthAreRetried) {
  // Both faults count answers from the start of the call: the first has a wrong address, the
  // second a wrong length, the third is good.
  faults().wrongAddressAnswer = {1, 1};
  faults().wrongLengthAnswer = {2, 1};
  std::uint8_t block[128] = {};
  EXPECT_EQ(BL_ReadMemory(rig.dev, 0xC2C0, 128, block), 0);
  // The simulated RAM begins at device address 0xC2C0, so its first 128 bytes are the ones read.
  EXPECT_TRUE(std::equal(block, block + 128, rig.touchpad->ram().begin()));
  EXPECT_EQ(rig.out.Text(),
            "\nReading Memory Addresses...\n"
            "\nError - Read Address Does Not Match, expected 0x0000C2C0 got 0x0000C2D0attempt0\n"
            "\nError - Read Length Does Not Match, expected 128 got 127attempt1\n");
  EXPECT_EQ(Requests(), 3u);
  // The length line left the verbose channel in decimal.
  EXPECT_EQ(rig.out.channels.verbose().flags() & std::ios::basefield, std::ios::dec);
}

TEST_F(MemoryRead, FailedTransfersAreRetriedAtOnce) {
  // Each fault counts its own kind of transfer. Attempt 0 fails while writing and never reads, so
  // the first read, which also fails, belongs to attempt 1. Attempt 2 succeeds.
  faults().failSetFeature = {1, 1};
  faults().failGetFeature = {1, 1};
  std::uint8_t block[8] = {};
  EXPECT_EQ(BL_ReadMemory(rig.dev, 0xC2C0, 8, block), 0);
  EXPECT_EQ(rig.out.Text(),
            "\nReading Memory Addresses...\n"
            "\nReportLink1.WriteFeatureReport Error attempt0\n"
            "\nReportLink1.ReadFeatureReport Error attempt1\n");
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{100});
}

TEST_F(MemoryRead, LengthZeroIsOneRequest) {
  // The loop body runs before its condition is tested, so even an empty read makes one exchange
  // with its pause. The null destination is not touched.
  EXPECT_EQ(BL_ReadMemory(rig.dev, 0xC2C0, 0, nullptr), 0);
  ASSERT_EQ(Requests(), 1u);
  EXPECT_EQ(Le16(Request(0), 6), 0);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{100});
}

TEST_F(MemoryRead, NullDestinationIsStillVerified) {
  // 600 bytes take two chunks. The second answer is spoiled once, which adds a third request.
  faults().badChecksumAnswer = {2, 1};
  EXPECT_EQ(BL_ReadMemory(rig.dev, DeviceAt(kFlashAddress), 600, nullptr), 0);
  EXPECT_EQ(Requests(), 3u);  // the second chunk's bad answer was caught
  EXPECT_EQ(Count(rig.out.Text(), "Checksums Do Not Match"), 1u);
}

TEST_F(MemoryRead, ARefusedRequestNeverPasses) {
  // Outside every memory range: the device answers with zeros, which no
  // checksum matches.
  EXPECT_EQ(BL_ReadMemory(rig.dev, 0x00100000, 4, nullptr), -1);
  // All ten attempts are used up. A zero answer could not pass even for address 0 and length 0,
  // since Fletcher16 starts both sums at 0xFF and gives 0xFFFF over zeros, not 0.
  EXPECT_EQ(Requests(), 10u);
  EXPECT_TRUE(rig.clock.sleeps().empty());
}

TEST(MemoryWithoutLink, FailsSilently) {
  SimRig rig;
  // Cleared after the rig is built. Both functions test the link first and return before printing,
  // which is why not even the opening line appears.
  rig.dev.link = nullptr;
  std::uint8_t b[4] = {};
  EXPECT_EQ(BL_ReadMemory(rig.dev, 0xC2C0, 4, b), -1);
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0xC2C0, 4, b), -1);
  EXPECT_EQ(rig.out.Text(), "");
  EXPECT_TRUE(rig.recorder.written.empty());
}

class MemoryWrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.connected); }
  // Returns the requests by value, so a test that keeps references to single ones has to hold the
  // vector in a variable.
  std::vector<Report> Requests() { return rig.recorder.WithCommand(BL_cmd_write_memory); }
  SimRig rig;
};

TEST_F(MemoryWrite, TheTouchpadAcceptsTheChecksum) {
  std::vector<std::uint8_t> block(128);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x80 + i);
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0xC2C0, 128, block.data()), 0);
  EXPECT_EQ(rig.out.Text(), "\nWriting Memory Addresses...\nDone\n");
  EXPECT_TRUE(std::equal(block.begin(), block.end(), rig.touchpad->ram().begin()));
  // BL_WriteMemory reads no answer: its 0 only means that the transfers went through. Whether the
  // touchpad took the data has to be asked separately.
  EXPECT_EQ(BL_GetLastError(rig.dev), 0);

  const std::uint8_t one = 0x42;
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0xC2C4, 1, &one), 0);
  EXPECT_EQ(rig.touchpad->ram()[4], 0x42);
  // A copy is needed here, because the vector that Requests() returns is gone after this
  // statement.
  const Report r = Requests().back();
  EXPECT_EQ(Report(r.begin(), r.begin() + 9), (Report{7, 0x07, 0xC4, 0xC2, 0, 0, 1, 0, 0x42}));
  EXPECT_EQ(Le16(r, 9), Fletcher16(r.data() + 1, 8));
}

TEST_F(MemoryWrite, ChunksOfFiveHundred) {
  std::vector<std::uint8_t> source(1100);
  // The pattern differs between chunks: source[0] is 0, source[500] is 3500 modulo 256 = 0xAC, so
  // data taken from the wrong offset is noticed.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0x20000000, 1100, source.data()), 0);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::uint16_t lengths[] = {500, 500, 100};
  for (std::size_t i = 0; i < 3; ++i) {
    const Report& r = requests[i];
    ASSERT_EQ(r.size(), 531u);
    EXPECT_EQ(Le32(r, 2), 0x20000000u + 500 * i) << i;
    EXPECT_EQ(Le16(r, 6), lengths[i]) << i;
    EXPECT_TRUE(std::equal(r.begin() + 8, r.begin() + 8 + lengths[i], source.begin() + 500 * i)) << i;
    // The checksum directly follows the data. In the 100-byte chunk it takes bytes 108 and 109, so
    // leftovers begin at byte 110, which held source[500 + 102] in the second chunk.
    EXPECT_EQ(Le16(r, 8 + lengths[i]), Fletcher16(r.data() + 1, 7 + lengths[i])) << i;
  }
  // The last chunk's buffer still carries the second chunk's tail.
  EXPECT_TRUE(std::equal(requests[2].begin() + 110, requests[2].begin() + 508, source.begin() + 602));
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<std::uint32_t>{100, 100, 100}));
}

TEST_F(MemoryWrite, LengthZeroIsOneRequest) {
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0xC2C0, 0, nullptr), 0);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Report(requests[0].begin(), requests[0].begin() + 10),
            (Report{7, 0x07, 0xC0, 0xC2, 0, 0, 0, 0, 0x8A, 0x83}));
  // With no data the checksum moves up to byte 8 and covers just the command, address and length.
  EXPECT_EQ(Le16(requests[0], 8), Fletcher16(requests[0].data() + 1, 7));
}

TEST_F(MemoryWrite, TenFailedAttemptsEndTheCall) {
  // Counted in writes: the first chunk is write 1, and writes 2 to 11 are the ten attempts of the
  // second. The third chunk is not sent.
  rig.touchpad->settings().faults.failSetFeature = {2, 10};  // the whole second chunk
  std::vector<std::uint8_t> source(1200, 0x11);
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0x20000000, 1200, source.data()), -1);
  const auto requests = Requests();
  EXPECT_EQ(requests.size(), 11u);
  EXPECT_EQ(Le32(requests.back(), 2), 0x20000000u + 500);
  // "Done" is missing from the expected text, as it is printed only when all chunks went out.
  std::string expected = "\nWriting Memory Addresses...\n";
  for (int i = 0; i < 10; ++i) expected += "ReportLink1.WriteFeatureReport Error attempt" + std::to_string(i);
  EXPECT_EQ(rig.out.Text(), expected);
  EXPECT_EQ(rig.clock.sleeps(), std::vector<std::uint32_t>{100});
}

TEST_F(MemoryWrite, NullSourceIsRefused) {
  // A null source is accepted only together with length 0, as in the test above.
  EXPECT_EQ(BL_WriteMemory(rig.dev, 0xC2C0, 4, nullptr), -1);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace gleam
