// Two faults of the image handling: factory bytes that happen to form an
// end marker inside the configuration's fixed header, and an image with
// more regions than the bootloader's format commands can count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/whole_run/expected_text.h"
#include "tests/whole_run/run_fixture.h"
#include "tests/whole_run/touchpad_checks.h"

namespace wholerun {
namespace {

class ImageFaultRunTest : public WholeRunTest {};

TEST_F(ImageFaultRunTest, AnEndMarkerInsideTheFixedHeaderDoesNotShortenTheSavedConfiguration) {
  // The factory bytes of this touchpad happen to read FC DE at T + 0x20,
  // inside the configuration's fixed header (T to T + 0x49).
  sim::TouchpadSettings settings;
  settings.variant = sim::Variant::kI2c;
  AddTouchpad(settings);
  const std::uint8_t marker[] = {0xFC, 0xDE};
  touchpad->PokeFlash(0x0800FC00 + 480 + 0x20, marker, 2);
  const std::vector<std::uint8_t> factoryBefore = touchpad->ReadFlash(0x0800FC00, 1024);
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kI2c);
  const std::string path = WriteImage(image);
  std::vector<std::uint8_t> savedDuringRun;
  backend.failSet = [&](const std::uint8_t* report) {
    if (report[1] == sim::cmd::kFormatImage && !PersonalityFiles().empty()) {
      savedDuringRun = ReadWorkFile(PersonalityFiles().front());
    }
    return false;
  };

  const RunResult r = Run({"/s", "/v", path}, "y");

  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.transcript.find(SuccessLine(5, 3)), std::string::npos);
  // The saved configuration runs to the real end marker, check bytes included.
  ASSERT_EQ(savedDuringRun.size(), 480u + 0x80);
  ExpectPersonalityFile(savedDuringRun, factoryBefore, image, 480, true);
  ExpectUpdatedFromTouchpad(*touchpad, image, factoryBefore, 480, /*i2c=*/true);
  EXPECT_TRUE(PersonalityFiles().empty());
}

TEST_F(ImageFaultRunTest, AnImageOfMoreThan255RegionsIsRefusedBeforeTheTouchpadIsTouched) {
  AddTouchpad();
  // A valid HEX file whose 300 data records run backwards through memory:
  // one region per record.
  std::string hex = ":020000040800F2\n";
  for (int i = 299; i >= 0; --i) {
    const unsigned address = 0x2000 + static_cast<unsigned>(i) * 4;
    const unsigned bytes[] = {0x02, (address >> 8) & 0xFF, address & 0xFF, 0x00, 0x11, 0x22};
    unsigned sum = 0;
    char line[32];
    std::string record = ":";
    for (unsigned b : bytes) {
      std::snprintf(line, sizeof line, "%02X", b);
      record += line;
      sum += b;
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    hex += record + line;
  }
  hex += ":00000001FF\n";
  ASSERT_TRUE(fake.workFolder().WriteFile("backwards.hex", hex));
  const std::string path = fake.workFolder().PathOf("backwards.hex");

  const RunResult r = Run({"/s", "/v", path}, "y");

  EXPECT_TRUE(TranscriptMatches(Banner(kVersionText) + "\nUsing the following file: " + path + "\n" +
                                    "Loading and parsing file... \n" +
                                    "\nERROR - The image has 300 regions; the bootloader takes at most 255\n" +
                                    NotCompleted(false) + ExitPrompt(true),
                                r.transcript));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(touchpad->counters().exchanges, 0u);
}

}  // namespace
}  // namespace wholerun
