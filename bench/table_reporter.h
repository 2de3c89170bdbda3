// A Google Benchmark reporter that prints the benchmarks' figures as rows of
// the bench table instead of Google Benchmark's own console output.
//
// Benchmarks are registered with names "CASE|TOOL" and run with repetitions;
// each row shows the median CPU time per iteration with the minimum and the
// maximum over the repetitions, then every counter's median as "name value".
// A case name that starts a new group (before the first '|') is printed once.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate) continue;
      const std::string name = run.run_name.function_name;
      if (rows_.find(name) == rows_.end()) order_.push_back(name);
      Row& row = rows_[name];
      const double ms = run.GetAdjustedCPUTime() * Scale(run.time_unit);
      if (run.aggregate_name == "median") {
        row.median = ms;
        row.counters.clear();
        for (const auto& [key, counter] : run.counters) row.counters.emplace_back(key, counter.value);
      } else if (run.aggregate_name == "min") {
        row.min = ms;
      } else if (run.aggregate_name == "max") {
        row.max = ms;
      }
    }
  }

  // After the rows: `label`, then row `a` over row `b` in time and in
  // every counter they share.
  void AddRatio(std::string a, std::string b, std::string label) { ratios_.push_back({a, b, label}); }

  void Finalize() override {
    std::string lastCase;
    for (const std::string& name : order_) {
      const Row& row = rows_[name];
      const std::size_t bar = name.find('|');
      const std::string caseName = name.substr(0, bar);
      const std::string tool = bar == std::string::npos ? "" : name.substr(bar + 1);
      char time[32], span[48];
      std::snprintf(time, sizeof time, "%.3f ms", row.median);
      std::snprintf(span, sizeof span, "[%.3f-%.3f]", row.min, row.max);
      std::string extra;
      for (const auto& [key, value] : row.counters) {
        char v[64];
        std::snprintf(v, sizeof v, value == static_cast<double>(static_cast<long long>(value)) ? "%.0f" : "%.3g",
                      value);
        if (!extra.empty()) extra += ", ";
        extra += key.substr(key.find('.') + 1) + " " + v;  // "1.order" sorts; "order" shows
      }
      std::printf("  %-28s %-20s %10s %-21s %s\n", caseName == lastCase ? "" : caseName.c_str(), tool.c_str(), time,
                  span, extra.c_str());
      lastCase = caseName;
    }
    for (const auto& ratio : ratios_) {
      if (rows_.count(ratio.a) == 0 || rows_.count(ratio.b) == 0) continue;
      const Row& a = rows_[ratio.a];
      const Row& b = rows_[ratio.b];
      char time[32];
      std::snprintf(time, sizeof time, "%.2fx", b.median > 0 ? a.median / b.median : 0.0);
      std::string extra;
      for (const auto& [key, value] : a.counters) {
        for (const auto& [otherKey, other] : b.counters) {
          if (otherKey != key || other == 0) continue;
          char v[64];
          std::snprintf(v, sizeof v, "%.2fx", value / other);
          if (!extra.empty()) extra += ", ";
          extra += key.substr(key.find('.') + 1) + " " + v;
        }
      }
      std::printf("  %-28s %-20s %10s %-21s %s\n", ratio.label.c_str(), "ratio", time, "", extra.c_str());
    }
    std::fflush(stdout);
  }

 private:
  struct Row {
    double median = 0, min = 0, max = 0;
    std::vector<std::pair<std::string, double>> counters;
  };
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1;
      default: return 1e3;
    }
  }
  struct Ratio {
    std::string a, b, label;
  };
  std::vector<Ratio> ratios_;
  std::vector<std::string> order_;
  std::map<std::string, Row> rows_;
};

// min and max over the repetitions, beside Google Benchmark's own aggregates.
inline benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace bench
