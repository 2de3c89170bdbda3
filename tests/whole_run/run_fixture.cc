#include "tests/whole_run/run_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>

#include "gleam/core/channels.h"
#include "gleam/driver/program.h"
#include "platform/fake/fake_clock.h"
#include "sim/platform_error.h"

namespace wholerun {
namespace {

const platform::UtcTime kStartUtc{2026, 3, 12, 10, 15, 30};

// Keeps a real line break after each visible \n, so a failure message still reads line by line.
// Other control characters become hex: byte 7 shows as \x07.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\n': out += "\\n\n"; break;
      case '\r': out += "\\r"; break;
      case '\x01': out += "<any text>"; break;
      case '\x02': out += "<any lines>"; break;
      default:
        // The cast keeps bytes from 0x80 up out of this branch where char is signed; as negative
        // values they would count as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Backtracking matcher with p as the pattern and a as the actual text. Both are references, so the
// strings must outlive it.
struct Matcher {
  const std::string& p;
  const std::string& a;
  // Where matching got farthest in the actual text, and the pattern position there.
  std::size_t bestA = 0;
  std::size_t bestP = 0;
  int steps = 0;

  void Note(std::size_t pi, std::size_t ai) {
    if (ai > bestA || (ai == bestA && pi > bestP)) {
      bestA = ai;
      bestP = pi;
    }
  }

  bool Match(std::size_t pi, std::size_t ai) {
    // The count runs over all recursive calls, so once it passes the limit the pending branches
    // fail too and the comparison ends as a mismatch.
    if (++steps > 2000000) return false;  // a pattern with too many wildcards
    while (pi < p.size()) {
      const char c = p[pi];
      if (c == '\x01') {
        std::size_t end = a.find('\n', ai);
        if (end == std::string::npos) end = a.size();
        // Tries the longest stretch first, down to the empty one. With ai at 5 and the line break
        // at 8, k takes 8, 7, 6 and 5; comparing before the decrement lets the loop end cleanly
        // even when ai is 0.
        for (std::size_t k = end + 1; k-- > ai;) {
          if (Match(pi + 1, k)) return true;
        }
        return false;
      }
      if (c == '\x02') {
        // Skips nothing first, then resumes just after each later line break in turn.
        if (Match(pi + 1, ai)) return true;
        for (std::size_t k = ai; k < a.size(); ++k) {
          if (a[k] == '\n' && Match(pi + 1, k + 1)) return true;
        }
        return false;
      }
      if (ai < a.size() && a[ai] == c) {
        ++pi;
        ++ai;
        continue;
      }
      Note(pi, ai);
      return false;
    }
    // The pattern is used up; leftover text is a mismatch too, since the match must cover the
    // whole transcript.
    if (ai != a.size()) Note(pi, ai);
    return ai == a.size();
  }
};

std::string Context(const std::string& text, std::size_t at) {
  const std::size_t from = at > 400 ? at - 400 : 0;
  const std::size_t to = std::min(text.size(), at + 400);
  return Escape(text.substr(from, at - from)) + "[HERE>" + Escape(text.substr(at, to - at)) + "<]";
}

}  // namespace

bool FaultyLinkBackend::SetFeature(reportlink::Handle h, const std::uint8_t* report, std::uint16_t length) {
  if (failSet && failSet(report)) {
    ++failedSets;
    sim::SetPlatformError(EIO);
    return false;
  }
  const bool ok = ForwardingHidBackend::SetFeature(h, report, length);
  // Recorded before loseAck is asked, so after a lost acknowledgement failGet still sees the
  // report the device took.
  if (ok) std::memcpy(lastSet_.data(), report, std::min<std::size_t>(length, lastSet_.size()));
  if (ok && loseAck && loseAck(report)) {
    ++lostAcks;
    sim::SetPlatformError(EIO);
    return false;
  }
  return ok;
}

reportlink::Handle FaultyLinkBackend::Open(const std::string& path) {
  if (denyOpen && denyOpen(path)) {
    sim::SetPlatformError(EACCES);
    return reportlink::kInvalidHandle;
  }
  return ForwardingHidBackend::Open(path);
}

bool FaultyLinkBackend::GetFeature(reportlink::Handle h, std::uint8_t* report, std::uint16_t length) {
  if (failGet && failGet(lastSet_.data())) {
    ++failedGets;
    sim::SetPlatformError(EIO);
    return false;
  }
  const bool ok = ForwardingHidBackend::GetFeature(h, report, length);
  if (ok && alterAnswer) alterAnswer(report, length);
  return ok;
}

::testing::AssertionResult TranscriptMatches(const std::string& expected, const std::string& actual) {
  Matcher m{expected, actual};
  if (m.Match(0, 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "transcripts part at expected offset " << m.bestP << ", actual offset "
                                       << m.bestA << "\n--- expected around there:\n"
                                       << Context(expected, m.bestP) << "\n--- actual around there:\n"
                                       << Context(actual, m.bestA) << "\n";
}

// Members are built in declaration order, and each of bus, inProcess and backend needs the one
// before it.
WholeRunTest::WholeRunTest() : bus(fake.clock), inProcess(bus), backend(inProcess) {
  fake.clock.SetUtc(kStartUtc);
  fake.ownVersion.parts = {2, 7, 0, 13};
}

sim::Touchpad* WholeRunTest::AddTouchpad(const sim::TouchpadSettings& settings) {
  touchpad = bus.AddTouchpad(settings);
  return touchpad;
}

std::string WholeRunTest::WriteImage(const sim::SampleImage& image) {
  const std::string name = image.FileName();
  EXPECT_TRUE(fake.workFolder().WriteFile(name, image.IntelHex()));
  return fake.workFolder().PathOf(name);
}

namespace {

// Passes what is written on to `own` and to `both`, which sees the writes
// of standard output and standard error in the order they came.
class TeeBuffer : public std::streambuf {
 public:
  TeeBuffer(std::string& own, std::string& both) : own_(own), both_(both) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    own_ += static_cast<char>(c);
    both_ += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    own_.append(s, static_cast<std::size_t>(n));
    both_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string& own_;
  std::string& both_;
};

}  // namespace

RunResult WholeRunTest::RunOn(reportlink::HidBackend& hid, const std::vector<std::string>& args,
                              const std::string& input) {
  RunResult result;
  TeeBuffer out(result.transcript, result.both);
  std::stringbuf trace;
  TeeBuffer errors(result.errors, result.both);
  gleam::Channels channels(&out, &trace, &errors);
  std::ostream echo(&out);
  fake.console.SetScript(input);
  fake.console.echoTo = &echo;
  gleam::ProgramEnv env;
  env.sys = &fake.services();
  env.out = &channels;
  env.hid = &hid;
  env.packageMode = packageMode;
  env.commandLine = commandLine;
  env.programName = packageMode ? "gleam-package" : "gleam";
  env.reportPath = reportPath;
  const std::uint64_t sleptBefore = fake.clock.totalSleptMs();
  result.exitStatus = gleam::RunProgram(args, env);
  fake.console.echoTo = nullptr;
  result.trace = trace.str();
  result.sleptMs = fake.clock.totalSleptMs() - sleptBefore;
  result.inputLeft = fake.console.remaining();
  // For a look at a run by eye: WHOLE_RUN_DUMP=<folder> writes each transcript there.
  if (const char* dump = std::getenv("WHOLE_RUN_DUMP")) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string file =
        std::string(test->test_suite_name()) + "." + test->name() + "." + std::to_string(++runsInTest_) + ".txt";
    for (char& c : file) {
      if (c == '/') c = '_';
    }
    const std::string name = std::string(dump) + "/" + file;
    std::ofstream(name, std::ios::binary) << result.transcript;
  }
  return result;
}

std::vector<std::string> WholeRunTest::PersonalityFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fake.folder())) {
    const std::string name = entry.path().filename().string();
    // More than 6 characters means something stands between "sf" and ".mem"; the size test also
    // keeps size() - 4 from wrapping.
    if (name.size() > 6 && name.rfind("sf", 0) == 0 && name.substr(name.size() - 4) == ".mem") names.push_back(name);
  }
  // Directory iteration has no fixed order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> WholeRunTest::StateFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(fake.stateFolder().path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> WholeRunTest::ReadWorkFile(const std::string& name) {
  std::string content;
  EXPECT_TRUE(fake.workFolder().ReadFile(name, &content)) << name;
  return std::vector<std::uint8_t>(content.begin(), content.end());
}

std::string WholeRunTest::PersonalityNameAt(int secondsAfterStart) {
  // Going through epoch seconds carries into minutes and beyond: 1 gives sf20260312_101531.mem, 30
  // gives sf20260312_101600.mem.
  const platform::UtcTime t = platform::EpochSecondsToUtc(platform::UtcToEpochSeconds(kStartUtc) + secondsAfterStart);
  char name[64];
  std::snprintf(name, sizeof name, "sf%04d%02d%02d_%02d%02d%02d.mem", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return name;
}

}  // namespace wholerun
