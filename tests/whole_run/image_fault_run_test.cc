// Faults of the image handling: factory bytes that happen to form an end
// marker inside the configuration's fixed header, an image with more regions
// than the bootloader's format commands can count, and images whose regions
// the bootloader can never take.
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

// The newer sample with one more region after its three: a region that runs
// past 0xFFFFFFFF, or one that overlaps the application. Either would leave
// the touchpad in its bootloader with its flash formatted; the image is
// refused at loading and the touchpad is never reached.
TEST_F(ImageFaultRunTest, AnImageWhoseRegionsCanNeverBeFlashedIsRefusedBeforeTheTouchpadIsTouched) {
  AddTouchpad();
  const sim::SampleImage image = sim::NewerSampleImage(sim::Variant::kUsb);
  ASSERT_EQ(image.regions.size(), 3u);
  ASSERT_EQ(image.regions[1].start, 0x08002800u);
  std::string sample = image.IntelHex();
  sample.erase(sample.rfind(":00000001FF"));
  char application[16];
  std::snprintf(application, sizeof application, "0x%08zX", image.regions[1].data.size());
  const struct {
    const char* label;
    std::string records;
    std::string line;
  } cases[] = {
      {"past the top",
       // 16 bytes of 0xA5 at 0xFFFFFFF8.
       ":02000004FFFFFC\n:10FFF800A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A9\n",
       "\nERROR - Region 3 at 0xFFFFFFF8 of 0x00000010 bytes runs past 0xFFFFFFFF\n"},
      {"overlapping", ":020000040800F2\n:10290000A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A577\n",
       std::string("\nERROR - Region 3 at 0x08002900 of 0x00000010 bytes overlaps region 1 at 0x08002800 of ") +
           application + " bytes\n"},
  };
  const std::vector<std::uint8_t> flashBefore = touchpad->ReadFlash(0x08000000, 0x10000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string(c.label) + ".hex";
    ASSERT_TRUE(fake.workFolder().WriteFile(name, sample + c.records + ":00000001FF\n"));
    const std::string path = fake.workFolder().PathOf(name);

    const RunResult r = Run({"/s", "/v", path}, "y");

    EXPECT_TRUE(TranscriptMatches(Banner(kVersionText) + "\nUsing the following file: " + path + "\n" +
                                      "Loading and parsing file... \n" + c.line + NotCompleted(false) +
                                      ExitPrompt(true),
                                  r.transcript));
    EXPECT_EQ(r.exitStatus, 0);
    // Not a single report: no bootloader entry, no format, the old
    // firmware still runs from the flash it had.
    EXPECT_EQ(touchpad->counters().exchanges, 0u);
    EXPECT_EQ(touchpad->mode(), sim::Mode::kFirmware);
    ExpectRunning(*touchpad, sim::OlderSampleImage(sim::Variant::kUsb));
    EXPECT_EQ(touchpad->ReadFlash(0x08000000, 0x10000), flashBefore);
    EXPECT_TRUE(PersonalityFiles().empty());
  }
}

}  // namespace
}  // namespace wholerun
