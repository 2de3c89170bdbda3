/*
 * Turns the command line of gleam-inspect into one of four outcomes: the help text, the version, a
 * list of touchpads, or a report on one firmware image. Run has ParseOptions fill an Options
 * first, then takes the first outcome that applies, in that order. For an image, InspectImage
 * builds the report, InspectDevice adds its findings to it if a touchpad was asked for, and only
 * then is it printed, as JSON or as text. Results go to out and complaints to err, so JSON on out
 * is not mixed with messages.
 */
#include "tools/gleam_inspect.h"

#include <ostream>

#include "build_config.h"
#include "gleam/core/hex_digit.h"
#include "gleam/driver/access_hint.h"
#include "tools/gleam_inspect_json.h"
#include "tools/gleam_inspect_text.h"
#include "tools/touchpad_list.h"

namespace inspect {
namespace {

// Takes one to four hex digits with no prefix: "E000" gives 0xE000 and "5" gives 5, while an empty
// text and "0xE000" (six characters) fail. *value is written only on success.
bool ParseHex16(const std::string& text, std::uint16_t* value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    const int d = gleam::HexDigit(c);
    if (d < 0) return false;
    // "1F" goes 1, then 1 * 16 + 15 = 31. With four digits at most, v stays within 0xFFFF, so the
    // narrowing below loses nothing.
    v = v * 16 + static_cast<unsigned>(d);
  }
  *value = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

// The exit statuses and option rules told here are the ones Run and ParseOptions carry out; a
// change there needs its change here.
std::string HelpText() {
  return "Usage: gleam-inspect FILE.hex [--json] [--device VID:PID] [--emulated DIR]\n"
         "       gleam-inspect --list [--json] [--emulated DIR]\n"
         "       gleam-inspect --help | --version\n"
         "\n"
         "Shows what a firmware image holds and what the updater will do with it:\n"
         "its regions, the information block, the factory area and its end\n"
         "markers, the region the update skips, the progress total, what the\n"
         "reader drops or changes without saying so (warnings), and why the\n"
         "updater refuses the image, if it does (errors).\n"
         "\n"
         "  --json              print JSON instead of tables; its first member,\n"
         "                      \"schemaVersion\", gives its layout (now 2)\n"
         "  --device VID:PID    also read the touchpad with these USB IDs (hex) and\n"
         "                      tell what the compatibility check would decide;\n"
         "                      nothing is written to the touchpad\n"
         "  --emulated DIR      the touchpad is touchpad-sim's, mounted at DIR\n"
         "                      (without --device: the image's IDs, then the\n"
         "                      bootloader's); with --list, list its touchpads\n"
         "  --list              list the touchpads of the machine (no image): IDs,\n"
         "                      bus, firmware or bootloader, their versions, path;\n"
         "                      only the status and information block are read\n"
         "  --help              this text\n"
         "  --version           the program's version\n"
         "\n"
         "Text from outside (the file's name, its entries) is shown with each\n"
         "control character, direction mark and byte that is not UTF-8 as \\xHH,\n"
         "and a backslash before an 'x' as \\x5C. In JSON such text stays as it is\n"
         "where it is UTF-8 (controls as \\u escapes), each byte that is not UTF-8\n"
         "is the text \\xHH and a backslash before an 'x' is \\x5C: putting each\n"
         "\\xHH back as its byte gives the original.\n"
         "\n"
         "Exit status: 0 done; 1 the file cannot be read or parsed, or the updater\n"
         "refuses it (errors; whatever the touchpad); 2 usage error; 3 the touchpad\n"
         "was not found or could not be read (with --list: none was found, or one\n"
         "could not be read).\n";
}

// Reads the arguments from left to right and stops at the first error, which leaves *options
// partly filled: use it only after true. Each false return sets *error. When --device is given
// twice, the later IDs win.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--list") {
      options->list = true;
    } else if (arg == "--device" || arg == "--emulated") {
      // The next argument is taken as the value whatever it looks like, so "--device --json" fails
      // on "--json" as IDs.
      if (i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      // Either option asks for a touchpad, but only --device sets haveIds; --emulated alone leaves
      // the IDs open.
      options->useDevice = true;
      if (arg == "--emulated") {
#if defined(_WIN32)
        *error = "--emulated: touchpad-sim runs on Linux only";
        return false;
#else
        if (value.empty()) {
          *error = "--emulated needs a folder";
          return false;
        }
        options->device.emulatedDir = value;
#endif
      } else {
        const std::size_t colon = value.find(':');
        if (colon == std::string::npos || !ParseHex16(value.substr(0, colon), &options->device.vendorId) ||
            !ParseHex16(value.substr(colon + 1), &options->device.productId)) {
          *error = "--device takes VID:PID in hexadecimal, such as FEED:E000, not '" + value + "'";
          return false;
        }
        options->device.haveIds = true;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else if (options->file.empty()) {
      // A lone "-" gets here as a file name. An empty argument does too, but leaves file empty and
      // so still counts as no image.
      options->file = arg;
    } else {
      *error = "one image at a time: '" + arg + "' is one too many";
      return false;
    }
  }
  // Checked after the loop, so the order of the arguments does not matter. --emulated passes, as
  // it sets no IDs.
  if (options->list && (!options->file.empty() || options->device.haveIds)) {
    *error = "--list takes no image or --device";
    return false;
  }
  if (!options->help && !options->version && !options->list && options->file.empty()) {
    *error = "no image named";
    return false;
  }
  return true;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, reportlink::HidBackend* backend,
        platform::Clock& clock) {
  Options options;
  std::string error;
  // Parsing comes before help, so "--help --bogus" ends with 2 and prints no help text.
  if (!ParseOptions(args, &options, &error)) {
    err << "gleam-inspect: " << error << "\nTry 'gleam-inspect --help'." << std::endl;
    return 2;
  }
  if (options.help) {
    out << HelpText() << std::flush;
    return 0;
  }
  if (options.version) {
    out << "gleam-inspect " << GLEAM_VERSION_TEXT << std::endl;
    return 0;
  }
  if (options.list) return RunList(options.json, options.device.emulatedDir, out, err, backend, clock);
  gleam::DeviceProfile package;
  Report report = InspectImage(options.file, &package);
  // Nothing is printed on out in this case, not even with --json.
  if (!report.unreadable.empty()) {
    err << "gleam-inspect: cannot read '" << VisibleText(options.file) << "': " << report.unreadable << std::endl;
    return 1;
  }
  // An image the updater refuses ends with 1 whatever the touchpad says.
  int status = report.errors.empty() ? 0 : 1;
  if (report.parsed && options.useDevice) {
    report.device = InspectDevice(options.device, package, backend, clock);
    // A missing or unread touchpad turns only a 0 into 3, and the report is still printed below.
    if (status == 0 && (!report.device->found || !report.device->error.empty())) status = 3;
    // Standard error, as gleam gives it: the report itself stays as it is.
    if (!report.device->accessDeniedPath.empty()) {
      const std::string hint = gleam::AccessHint(report.device->accessDeniedPath);
      if (!hint.empty()) err << hint << std::endl;
    }
  }
  if (options.json) {
    PrintJson(report, out);
  } else {
    PrintText(report, out);
  }
  out << std::flush;
  return status;
}

}  // namespace inspect
