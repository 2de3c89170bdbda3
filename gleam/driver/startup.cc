#include "gleam/driver/startup.h"

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gleam/driver/driver_run.h"
#include "gleam/driver/final_report.h"
#include "gleam/driver/options.h"
#include "gleam/driver/power_check.h"
#include "gleam/image/hex_file.h"
#include "gleam/image/image_acceptance.h"
#include "gleam/image/image_digest.h"
#include "gleam/image/info_block.h"
#include "gleam/image/update_plan.h"
#include "gleam/plugins/firmware_plugin.h"
#include "gleam/records/run_log.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/keep_awake.h"
#include "platform/own_version.h"

namespace gleam {

namespace {

constexpr std::uint32_t kKeepAwakeFull = platform::kEsContinuous | platform::kEsSystemRequired |
                                         platform::kEsDisplayRequired | platform::kEsAwayModeRequired;
constexpr std::uint32_t kKeepAwakeFallback =
    platform::kEsContinuous | platform::kEsSystemRequired | platform::kEsDisplayRequired;

// An ending before the run proper: the process exits with `status` and no
// final report. The package build's log gets the code's message, the end
// time, the failure message, the code's advice and an empty line.
StartUpOutcome EarlyEnding(DriverRun& run, ResultCode code, int status) {
  run.log().EarlyEnding(code);
  return {false, status, code};
}

void KeepMachineAwake(DriverRun& run) {
  platform::KeepAwake& keepAwake = run.sys.keepAwake;
  if (keepAwake.Request(kKeepAwakeFull)) return;
  // The verbose channel is still on at this point, so this line always shows.
  run.out.verbose() << "WARNING Could not set Thread Exection State to block Sleep" << std::endl;
  keepAwake.Request(kKeepAwakeFallback);  // the result does not matter
}

// A file-selection ending: nothing has reached the touchpad, so no restart
// is advised.
Failure NoImage(ResultCode code, Cause cause, std::string detail = {}) {
  return Failure{code, false, Reason{cause, std::move(detail)}};
}

// The firmware file as the files service read it.
struct FirmwareFile {
  bool read = false;
  platform::ReadRefusal refusal = platform::ReadRefusal::kNone;
  std::string reason;  // the system's words, when not read
  std::vector<std::uint8_t> bytes;
};

FirmwareFile ReadFirmwareFile(DriverRun& run, const std::string& path) {
  FirmwareFile file;
  file.read = run.sys.files.ReadNamedFile(path, kMaxFirmwareFileBytes, &file.bytes, &file.refusal, &file.reason);
  return file;
}

// Why a firmware file that is there was not read, for standard error.
std::string WhyNotRead(const FirmwareFile& file) {
  if (file.refusal == platform::ReadRefusal::kTooLarge) return "it is larger than " + MaxFirmwareFileText();
  if (!file.reason.empty()) return file.reason;
  switch (file.refusal) {
    case platform::ReadRefusal::kNotRegularFile: return "it is not a regular file";
    case platform::ReadRefusal::kReadError: return "it cannot be read";
    default: return "it cannot be opened";
  }
}

// Line `number` (from 1) of the file's text or of the plug-in's lines, as
// it can be shown on a terminal: at most 48 characters, each byte outside
// printable ASCII as \xHH, the line end left off.
std::string ShownLine(const std::vector<std::uint8_t>* bytes, const std::vector<std::string>& lines,
                      std::size_t number) {
  std::string_view line;
  if (bytes == nullptr) {
    if (number >= 1 && number <= lines.size()) line = lines[number - 1];
  } else {
    const std::string_view text = FileText(*bytes);
    std::size_t start = 0;
    for (std::size_t n = 1; n < number && start != std::string_view::npos; ++n) {
      start = text.find('\n', start);
      if (start != std::string_view::npos) ++start;
    }
    if (start != std::string_view::npos) {
      const std::size_t end = text.find('\n', start);
      line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    }
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::size_t kMost = 48;
  std::string shown;
  for (std::size_t i = 0; i < line.size() && i < kMost; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      const char digits[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += digits[c >> 4];
      shown += digits[c & 0x0F];
    }
  }
  if (line.size() > kMost) shown += "...";
  return shown;
}

// Where a text that gave no image stops being Intel HEX, for the reason:
// "SOURCE: line N: TEXT" for the first entry the reader could not take,
// "SOURCE holds no records" without one. Read again only on this path, so
// that a good image costs nothing for it.
std::string WhereItIsNoImage(const std::string& source, const std::vector<std::uint8_t>* bytes,
                             const std::vector<std::string>& lines) {
  std::vector<HexParseNote> notes;
  static_cast<void>(bytes != nullptr ? HexFile::Parse(source, *bytes, kSystemFileTextMode, &notes)
                                     : HexFile::ParseLines(lines, &notes));
  for (const HexParseNote& note : notes) {
    if (note.kind == HexParseNote::Kind::kPadded || note.kind == HexParseNote::Kind::kAfterEnd) continue;
    return source + ": line " + std::to_string(note.line) + ": " + ShownLine(bytes, lines, note.line);
  }
  return source + " holds no data records";
}

}  // namespace

std::string OwnVersionText(platform::OwnVersion& version) {
  std::array<std::uint16_t, 4> parts{};
  // An unreadable version shows as 0.0.0.0: the banner keeps its form, and
  // no real release carries that number, so it reads plainly as "unknown".
  if (!version.Read(&parts)) parts = {0, 0, 0, 0};
  std::ostringstream text;
  text << parts[0] << '.' << parts[1] << '.' << parts[2] << '.' << parts[3];
  return text.str();
}

void PrintBanner(std::ostream& console, const std::string& versionText) {
  const std::string stars(76, '*');
  console << stars << std::endl;
  console << "Firmware Flash Utility - v" << versionText << std::endl;
  console << std::endl;
  console << "This program updates the touchpad Firmware,  if appropriate." << std::endl;
  console << std::endl;
  console << "Please don't unplug power and don't unplug the device." << std::endl;
  console << std::endl;
  console << "If any errors are encountered, the touchpad could be disabled." << std::endl;
  console << stars << std::endl;
  console << std::endl;
}

StartUpOutcome RunStartUp(DriverRun& run, const std::vector<std::string>& args) {
  std::ostream& console = run.out.console();

  // Single instance. The lock is held until the process ends. Only a lock
  // that another process holds stops the run; a lock that cannot be made
  // at all does not keep the user from updating.
  if (run.sys.instanceLock.Acquire(kInstanceLockName) == platform::InstanceLockResult::kAlreadyExists) {
    console << "Another instance of this utility is already running." << std::endl;
    return EarlyEnding(run, UPD_err_another_instance, kExitInstallFailure);
  }

  if (!CheckPowerAtStartUp(run)) return EarlyEnding(run, UPD_err_low_battery, kExitInstallFailure);

  KeepMachineAwake(run);

  // The package build has read its command line already. "--help" and
  // "--version" never get here: RunProgram answers them before the lock and
  // the power check (AnswerInformationOption), and a "/?" before them stops
  // the parsing first.
  if (!run.settings.packageMode && ParseStandardOptions(args, run.settings, run.out.trace()) == OptionsOutcome::kHelp) {
    // The keep-awake request is left to the end of the process.
    PrintHelp(console);
    return {false, kExitHelp};
  }

  // "-h" or "-help" is no option here: it names the firmware file, as any
  // other word does, and the user is told so.
  const std::string& named = run.settings.firmwareFileName;
  if (!run.settings.packageMode && !named.empty() && named[0] == '-') {
    TellNotice(run.out.errors(), run.program(), Notice::kArgumentTakenAsFileName, named);
  }

  if (!run.settings.verbose) run.out.SetVerboseEnabled(false);
  run.out.ApplyNumberFormatting();

  PrintBanner(console, OwnVersionText(run.sys.ownVersion));
  return {true, 0};
}

ResultCode ChoosePackageAndIdentity(DriverRun& run) {
  ResultCode failure = UPD_err_none;
  // "/d" skips the search; the run then goes on as when no plug-in file is
  // found. So does a search whose files all failed to bind.
  if (run.settings.pluginsEnabled) {
    const PluginSearchOutcome search =
        FindFirmwarePlugin(run.sys.files, run.sys.libraries, run.log(), run.out.console(), run.out.errors(),
                           run.program(), run.outcome.code, run.packageProfile);
    failure = search.failure;
    if (search.bound) run.idsFromPlugin = true;
    // Whether a plug-in is there is not known: the run goes on with what
    // the listing saw, and the user is told.
    if (search.listingFailed && !search.bound) {
      TellNotice(run.out.errors(), run.program(), Notice::kPluginsNotListed, search.listingError);
    }
  }
  ChooseDeviceIdentity(run);
  return failure;
}

Status LoadFirmwareImage(DriverRun& run, const std::string& programName) {
  std::ostream& console = run.out.console();
  std::ostream& verbose = run.out.verbose();
  const Settings& settings = run.settings;

  // Parsed from the plug-in's lines or the named file, below; the file's
  // bytes are kept until the image is judged, to name a refused one's line.
  ParsedImage parsed = HexParseFailure::kNoEntries;
  std::vector<std::uint8_t> bytes;
  std::string path;
  const bool fromPlugin = run.idsFromPlugin && !run.packageProfile.firmwareLines.empty();
  if (fromPlugin) {
    // The plug-in's image is written whatever file was named: the user is
    // told, as the console and the verbose channel say nothing of it.
    if (!settings.firmwareFileName.empty()) {
      TellNotice(run.out.errors(), programName, Notice::kPluginSupersedesFile,
                 run.packageProfile.pluginFile + "|" + settings.firmwareFileName);
    }
    run.imageSourceSha256 = ImageSourceSha256(run.packageProfile.firmwareLines);
    parsed = HexFile::ParseLines(run.packageProfile.firmwareLines);
  } else {
    // The named file is read at once, whole. One that cannot be opened for
    // reading (not there, no rights, a folder) leads to the dialog, as it
    // always did, and the user is told why. One that opens but cannot be
    // read (a failing disk, a FIFO or a device, larger than the bound) is
    // refused below as an image that does not parse.
    FirmwareFile file;
    path = settings.firmwareFileName;
    const bool given = !path.empty();
    if (given) file = ReadFirmwareFile(run, path);
    const bool cannotOpen =
        !file.read &&
        (file.refusal == platform::ReadRefusal::kMissing || file.refusal == platform::ReadRefusal::kCannotOpen ||
         (file.refusal == platform::ReadRefusal::kNotRegularFile && !run.sys.files.CanOpenForReading(path)));
    if (!given || cannotOpen) {
      if (settings.packageMode && settings.silent) {
        return NoImage(UPD_err_firmware_file_missing, Cause::kFirmwareFileMissing, path);
      }
      if (given) TellNotice(run.out.errors(), programName, Notice::kNamedFileNotOpened, path + ": " + WhyNotRead(file));
      console << "\nSelect Input File from dialog...\n" << std::flush;
      std::string chosen;
      if (!run.sys.dialogs.OpenFirmwareFile(&chosen) || chosen.empty()) {
        verbose << "Error getting firmware update filename\n";
        return NoImage(UPD_err_no_file_name, Cause::kNoFileChosen, path);
      }
      path = chosen;
      file = ReadFirmwareFile(run, chosen);
    }
    verbose << "\nUsing the following file: " << path << std::endl;
    verbose << "Loading and parsing file... \n";
    if (!file.read) {
      verbose << "\n" << kHexParseErrorLine << std::endl;
      return NoImage(UPD_err_hex_parse, Cause::kFirmwareFileUnreadable, path + ": " + WhyNotRead(file));
    }
    // The image keeps nothing of the file's bytes: their digest is taken here.
    run.imageSourceSha256 = ImageSourceSha256(file.bytes);
    parsed = HexFile::Parse(path, file.bytes);
    bytes = std::move(file.bytes);
  }
  if (parsed) run.image.emplace(*std::move(parsed));

  // Refused before the touchpad is touched when the bootloader could not
  // take the image as it stands (gleam/image/image_acceptance.h), with the
  // line of the first rule it breaks (composed apart from the channel, so
  // that its numbers keep their base).
  const ImageAcceptance acceptance = JudgeImage(run.image ? &*run.image : nullptr);
  if (!acceptance.Accepted()) {
    verbose << "\n" << acceptance.line << std::endl;
    const ImageRule rule = acceptance.RefusedBy();
    if (rule == ImageRule::kRegionCount || rule == ImageRule::kRegionFaults) {
      return NoImage(UPD_err_hex_parse, Cause::kImageRefused, acceptance.line);
    }
    const std::string source = fromPlugin ? "the lines of the plug-in " + run.packageProfile.pluginFile : path;
    return NoImage(UPD_err_hex_parse, Cause::kNotIntelHex,
                   WhereItIsNoImage(source, fromPlugin ? nullptr : &bytes, run.packageProfile.firmwareLines));
  }

  if (!run.idsFromPlugin) {
    run.packageProfile.image = &*run.image;
    // A missing information block is no error: the profile keeps its defaults.
    FillProfileFromImage(run.packageProfile, &verbose);
  }
  verbose << "Done\n";
  return kDone;
}

}  // namespace gleam
