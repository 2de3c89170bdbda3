// bench-proc: times whole processes as the operating system accounts them.
//
//   bench-proc RUNS NAME CMD [ARG...] [:: NAME CMD [ARG...]]...
//       One warm-up run of each command, then RUNS rounds of all commands in
//       turn (A B C A B C ...). Prints a row per command: wall time median
//       [min-max], CPU time (user + system) median, peak resident memory
//       median, and for every command after the first its wall time over the
//       first's, taken round by round (median [min-max]).
//   bench-proc --once CMD [ARG...]
//       One run; prints "wall_ms cpu_ms peak_kib exit_status". Standard
//       input is passed on.
// The commands' output goes to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
  double peakKib = 0;
  int status = -1;
};

Sample RunOnce(const std::vector<char*>& argv) {
  Sample s;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) {
    std::perror("wait4");
    std::exit(1);
  }
  const auto end = std::chrono::steady_clock::now();
  s.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  s.peakKib = static_cast<double>(usage.ru_maxrss);
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Span(const std::vector<double>& v, const char* format) {
  char text[96];
  const double lo = *std::min_element(v.begin(), v.end());
  const double hi = *std::max_element(v.begin(), v.end());
  std::string f = std::string("[") + format + "-" + format + "]";
  std::snprintf(text, sizeof text, f.c_str(), lo, hi);
  return text;
}

std::string Number(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--once") == 0) {
    std::vector<char*> command(argv + 2, argv + argc);
    command.push_back(nullptr);
    const Sample s = RunOnce(command);
    std::printf("%.1f %.1f %.0f %d\n", s.wallMs, s.cpuMs, s.peakKib, s.status);
    return 0;
  }
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench-proc RUNS NAME CMD [ARG...] [:: NAME CMD [ARG...]]...\n"
                 "       bench-proc --once CMD [ARG...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  struct Command {
    std::string name;
    std::vector<char*> argv;
    std::vector<Sample> samples;
  };
  std::vector<Command> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "::") == 0) {
      commands.emplace_back();
    } else if (commands.back().name.empty()) {
      commands.back().name = argv[i];
    } else {
      commands.back().argv.push_back(argv[i]);
    }
  }
  for (Command& c : commands) {
    if (c.argv.empty()) {
      std::fprintf(stderr, "bench-proc: %s has no command\n", c.name.c_str());
      return 2;
    }
    c.argv.push_back(nullptr);
    RunOnce(c.argv);  // warm-up
  }
  for (int r = 0; r < runs; ++r) {
    for (Command& c : commands) c.samples.push_back(RunOnce(c.argv));
  }
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const Command& c = commands[k];
    std::vector<double> wall, cpu, peak, ratio;
    bool failed = false;
    for (std::size_t r = 0; r < c.samples.size(); ++r) {
      wall.push_back(c.samples[r].wallMs);
      cpu.push_back(c.samples[r].cpuMs);
      peak.push_back(c.samples[r].peakKib / 1024.0);
      ratio.push_back(c.samples[r].wallMs / commands[0].samples[r].wallMs);
      failed = failed || c.samples[r].status != 0;
    }
    std::string extra = "cpu " + Number(Median(cpu), "%.1f") + " ms, peak RSS " + Number(Median(peak), "%.1f") + " MiB";
    if (k > 0) {
      extra += ", wall " + Number(Median(ratio), "%.2f") + "x " + commands[0].name + " " + Span(ratio, "%.2f");
    }
    if (failed) extra += ", FAILED (exit status not 0)";
    std::printf("  %-28s %-20s %10s %-21s %s\n", "", c.name.c_str(), (Number(Median(wall), "%.1f") + " ms").c_str(),
                Span(wall, "%.1f").c_str(), extra.c_str());
  }
  return 0;
}
