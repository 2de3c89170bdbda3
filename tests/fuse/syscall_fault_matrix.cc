// syscall_fault_matrix [--usb|--i2c] [--seeds N] [--point NAME] [--jobs N] [--show-output]
//
// Every case of syscall_faults.h: each failure point (readdir, read, open,
// write, fsync, rename, unlink) failing always and at random (probability
// 0.3, seeds 1 to N, 3 by default) in an update that is cut off half-way and
// in the recovery after one, on a USB and an I2C touchpad (--usb, --i2c: one
// of them; --point: one failure point, "posix/io/rw/read" or "read"). The
// cases run in real time, --jobs at once (4 by default), each with its own
// touchpad-sim and gleam in a network namespace of its own. Prints one line
// per case (--show-output: and what every run printed) and the counts of
// cases run / passed by failure point and scenario; exits 1 when a case
// failed, 77 when none could run here (no FUSE, no fiu-run).
// scripts/fault-matrix --syscalls builds and runs it; CTest runs a sample
// (syscall_fault_test).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fuse/syscall_faults.h"

int main(int argc, char** argv) {
  std::vector<sim::Variant> variants = {sim::Variant::kUsb, sim::Variant::kI2c};
  unsigned seeds = 3;
  unsigned jobs = 4;
  std::string point;
  bool showOutput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--usb") {
      variants = {sim::Variant::kUsb};
    } else if (a == "--i2c") {
      variants = {sim::Variant::kI2c};
    } else if (a == "--seeds" && i + 1 < argc) {
      seeds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--jobs" && i + 1 < argc) {
      jobs = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--point" && i + 1 < argc) {
      point = argv[++i];
    } else if (a == "--show-output") {
      showOutput = true;
    } else {
      std::fprintf(stderr,
                   "usage: syscall_fault_matrix [--usb|--i2c] [--seeds N] [--point NAME] [--jobs N] [--show-output]\n");
      return 2;
    }
  }
  if (jobs == 0) jobs = 1;

  std::vector<fusetest::SyscallFaultCase> cases;
  for (const fusetest::SyscallFaultCase& c : fusetest::AllSyscallFaultCases(variants, seeds)) {
    if (point.empty() || c.point == point || c.point.substr(c.point.rfind('/') + 1) == point) cases.push_back(c);
  }

  struct Cell {
    unsigned run = 0;
    unsigned passed = 0;
  };
  std::map<std::pair<std::string, std::string>, Cell> cells;
  unsigned run = 0, passed = 0, unavailable = 0;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < cases.size(); i = next++) {
      const fusetest::SyscallFaultCase& c = cases[i];
      const fusetest::CaseResult r = fusetest::RunSyscallFaultCase(c);
      const std::string name = fusetest::CaseName(c);
      const std::lock_guard<std::mutex> hold(lock);
      if (r.outcome == fusetest::CaseResult::kUnavailable) {
        std::printf("SKIPPED %s: %s\n", name.c_str(), r.why.c_str());
        ++unavailable;
        continue;
      }
      ++run;
      Cell& cell = cells[{c.point, c.scenario == fusetest::FaultScenario::kCutUpdate ? "cut update" : "recovery"}];
      ++cell.run;
      if (r.outcome == fusetest::CaseResult::kPassed) {
        ++passed;
        ++cell.passed;
        std::printf("passed  %s (faulty run: exit %d%s)\n", name.c_str(), r.faultyStatus,
                    r.faultySucceeded ? ", success line" : "");
      } else {
        std::printf("FAILED  %s: %s\n", name.c_str(), r.why.c_str());
      }
      if (showOutput) std::printf("%s\n", r.log.c_str());
      std::fflush(stdout);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs && j < cases.size(); ++j) workers.emplace_back(worker);
  for (std::thread& t : workers) t.join();

  std::printf("\n%-24s %12s %12s\n", "cases run/passed", "cut update", "recovery");
  for (const std::string& p : fusetest::FailurePoints()) {
    std::printf("%-24s", p.c_str());
    for (const char* scenario : {"cut update", "recovery"}) {
      auto it = cells.find({p, scenario});
      char text[32] = "-";
      if (it != cells.end()) std::snprintf(text, sizeof text, "%u/%u", it->second.run, it->second.passed);
      std::printf(" %12s", text);
    }
    std::printf("\n");
  }
  std::printf("cases run / passed: %u / %u", run, passed);
  if (unavailable != 0) std::printf(" (%u could not run here)", unavailable);
  std::printf("\n");
  if (run == 0) return 77;
  return passed == run ? 0 : 1;
}
