#include "gleam/protocol/bootloader.h"

#include <iomanip>
#include <ostream>

#include "build_config.h"
#include "gleam/core/channels.h"
#include "gleam/protocol/feature_report.h"
#include "gleam/protocol/read_answer.h"
#include "platform/clock.h"
#include "reportlink/report_link.h"

namespace gleam {

namespace {

constexpr int kReconnectPasses = 20;
constexpr std::uint32_t kWaitBeforePassMs = 1000;
constexpr std::uint32_t kWaitBeforeBootloaderIdsMs = 1000;
constexpr int kSettlingSteps = 20;
constexpr std::uint32_t kSettlingStepMs = 500;
constexpr std::uint32_t kWaitBeforeResetMs = 1000;

constexpr std::uint16_t kInvokeBootloaderVendorId = build::kVeltorVendorId;
constexpr std::uint16_t kInvokeBootloaderProductId = 0xD0C0;

}  // namespace

std::int32_t BL_InvokeBootloader(const Device& dev, std::uint16_t vendorId, std::uint16_t productId) {
  ReportLink* link = dev.link;
  if (link == nullptr) return -1;
  std::ostream& verbose = dev.out.verbose();
  std::ostream& console = dev.out.console();

  verbose << "\nInvoking Bootloader... ";
  // Whether the write arrived shows in the reconnect passes below.
  const FeatureReport invoke = MakeInvokeBootloaderReport(dev.reportId);
  link->WriteFeatureReport(invoke.data(), static_cast<std::uint16_t>(invoke.size()));

  verbose << "Disconnecting from device to reconnect as bootloader" << std::endl;
  link->DisconnectFromDevice();
  console << std::endl << "Invoking Bootloader .";

  // The device's own IDs come first in every pass, so a touchpad that keeps
  // them in bootloader mode is found first; one that comes back as the
  // bootloader is found a second later in the same pass.
  int connectedInPass = -1;
  for (int pass = 0; pass < kReconnectPasses && connectedInPass < 0; ++pass) {
    dev.clock.SleepMs(kWaitBeforePassMs);
    verbose << "     Trying the following Device IDs -  Vendor: 0x" << std::hex << std::setw(4) << vendorId
            << std::endl;
    verbose << "                                        Product: 0x" << std::setw(4) << productId << std::endl;
    if (link->ConnectToDevice(vendorId, productId) == 0) {
      connectedInPass = pass;
      break;
    }
    console << " .";
    verbose << "     Trying the following Bootloader IDs -  Vendor: 0x" << std::hex << std::setw(4)
            << kInvokeBootloaderVendorId << std::endl;
    verbose << "                                            Product: 0x"
            << "D0C0" << std::endl;
    dev.clock.SleepMs(kWaitBeforeBootloaderIdsMs);
    if (link->ConnectToDevice(kInvokeBootloaderVendorId, kInvokeBootloaderProductId) == 0) {
      connectedInPass = pass;
      break;
    }
    console << " .";
  }
  if (connectedInPass < 0) {
    console << "\nERROR connecting to device while invoking Bootloader" << std::endl;
    verbose << " - Could not find Bootloader" << std::endl;
    return -1;
  }

  console << " Connected" << std::endl << std::endl;
  // A device that needed more than the first pass gets time to settle.
  if (connectedInPass >= 1) {
    console << "Waiting on device . ";
    for (int i = 0; i < kSettlingSteps; ++i) {
      dev.clock.SleepMs(kSettlingStepMs);
      console << ". ";
    }
    console << std::endl << std::endl;
  }

  // The link stays connected to whatever answered, also when that is not
  // the bootloader.
  if (!BL_CheckInBootloader(dev)) return -1;
  verbose << "Done\n";
  return 0;
}

std::int32_t BL_Reset(const Device& dev) {
  ReportLink* link = dev.link;
  if (link == nullptr) return -1;
  std::ostream& verbose = dev.out.verbose();
  verbose << "\nResetting... ";
  dev.clock.SleepMs(kWaitBeforeResetMs);
  // The outcome of the write is not looked at: the caller's reconnect shows
  // whether the device restarted.
  const FeatureReport reset = MakeResetReport(dev.reportId);
  link->WriteFeatureReport(reset.data(), static_cast<std::uint16_t>(reset.size()));
  verbose << "Done\n";
  return 0;
}

bool BL_CheckInBootloader(const Device& dev) {
  // Without a link nothing can answer.
  if (dev.link == nullptr) return false;
  std::ostream& verbose = dev.out.verbose();
  verbose << "\nChecking InBootloader. ";
  FeatureReport report{};
  if (!ReadAnswer(dev, report, false).ok) {
    verbose << "Unable to check if InBootloader\n" << std::endl;
    verbose << "\n  ReportLink1.ReadFeatureReport Error\n";
    return false;
  }
  verbose << "Done\n";
  return report[1] == 0x5A && report[2] == 0xC3;
}

}  // namespace gleam
