#include "gleam/driver/compatibility.h"

#include <algorithm>
#include <ostream>

#include "gleam/driver/driver_run.h"
#include "gleam/image/hex_file.h"
#include "gleam/records/run_log.h"
#include "reportlink/report_link.h"  // DriverRun holds its link and image by unique_ptr

namespace gleam {

const char kCompatibilityVerifiedLine[] = "Compatibility verified";

const char* VersionWarning(CompatibilityVerdict verdict) {
  if (verdict == CompatibilityVerdict::kOlderVersion)
    return "WARNING - Attempting to load an older version of Firmware";
  if (verdict == CompatibilityVerdict::kSameVersion) return "WARNING - Firmware version is the same";
  return "WARNING - Firmware ID is NOT in compatibilty list";
}

namespace {

// Package mode: the user answers in a message box; unattended runs refuse.
bool AskInMessageBox(DriverRun& run) {
  if (!run.settings.silent) {
    const platform::MessageBoxAnswer answer =
        run.sys.dialogs.ShowMessageBox("The FW Version is the same or an older version. \r\n\tDo you want to continue?",
                                       "FW Downgrade", platform::MessageBoxButtons::kYesNo);
    // A box that could not be shown is no consent to install this version:
    // only a real answer other than No lets the update go on.
    if (answer != platform::MessageBoxAnswer::kNo && answer != platform::MessageBoxAnswer::kFailed) return true;
  }
  run.log().ResultMessage(UPD_err_update_failed);
  run.log().Line("%s", ResultAdvice(UPD_err_update_failed));
  run.out.console() << std::endl;
  return false;
}

// Standard mode: one key with echo, asked until it is y or n.
bool AskAtConsole(DriverRun& run) {
  std::ostream& console = run.out.console();
  for (;;) {
    console << "\nDo you wish to continue (y/n)? " << std::flush;
    int key = run.sys.console.ReadKey(true);
    // A closed or failed input can give no answer any more: take it as "n",
    // so that asking again can never loop for ever and nothing is installed
    // without consent.
    if (key < 0) key = 'n';
    if (key >= 'A' && key <= 'Z') key = key - 'A' + 'a';
    console << std::endl;
    if (key == 'n') {
      console << std::endl;
      return false;
    }
    if (key == 'y') return true;
  }
}

}  // namespace

// The device's identity must be the package's: vendor and product ID, and
// for an I2C package the I2C address and HID descriptor address both as the
// touchpad reports them and as its information block records them. Then
// the first version number, the compatible list and the second number.
CompatibilityVerdict ClassifyCompatibility(const DeviceProfile& device, const DeviceProfile& package) {
  using V = CompatibilityVerdict;
  if (device.vendorId != package.vendorId) return V::kVendorIdDiffers;
  if (device.productId != package.productId) return V::kProductIdDiffers;
  if (package.i2cDevice != 0) {
    if (device.hidDescriptorAddress != device.infoHidDescriptorAddress ||
        device.hidDescriptorAddress != package.hidDescriptorAddress) {
      return V::kI2cIdentityDiffers;
    }
    if (device.i2cAddress != device.infoI2cAddress || device.i2cAddress != package.i2cAddress) {
      return V::kI2cIdentityDiffers;
    }
  }
  if (device.versionMajor != package.versionMajor) return V::kMajorVersionDiffers;
  const std::uint16_t deviceMinor = device.versionMinor;
  const auto& list = package.compatibleFirmwareIds;
  if (std::find(list.begin(), list.end(), deviceMinor) != list.end()) return V::kListed;
  if (device.versionMinor > package.versionMinor) return V::kOlderVersion;
  if (device.versionMinor == package.versionMinor) return V::kSameVersion;
  return V::kNotInList;
}

bool CheckFirmwareCompatibility(DriverRun& run, DeviceProfile device, DeviceProfile package, bool override) {
  std::ostream& console = run.out.console();
  const CompatibilityVerdict verdict = ClassifyCompatibility(device, package);
  switch (verdict) {
    case CompatibilityVerdict::kVendorIdDiffers:
    case CompatibilityVerdict::kProductIdDiffers:
    case CompatibilityVerdict::kI2cIdentityDiffers:
    case CompatibilityVerdict::kMajorVersionDiffers: return false;
    case CompatibilityVerdict::kListed: console << kCompatibilityVerifiedLine << "\n" << std::endl; return true;
    case CompatibilityVerdict::kOlderVersion:
    case CompatibilityVerdict::kSameVersion:
    case CompatibilityVerdict::kNotInList: break;
  }

  console << std::endl;
  console << VersionWarning(verdict) << std::endl;

  if (override) return true;
  if (run.settings.packageMode) return AskInMessageBox(run);
  return AskAtConsole(run);
}

}  // namespace gleam
