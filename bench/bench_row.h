// One row of the summary table that bench/run prints: a figure, its unit,
// the measured value and, where the benchmark has one, the bare baseline
// measured in the same run. Written as one machine-readable line
//   BENCH|figure|unit|value|baseline
// (baseline empty when there is none) beside the program's own report.
#pragma once

#include <cstdio>

inline void BenchRow(const char* figure, const char* unit, double value) {
  std::printf("BENCH|%s|%s|%.3f|\n", figure, unit, value);
  std::fflush(stdout);
}

inline void BenchRow(const char* figure, const char* unit, double value, double baseline) {
  std::printf("BENCH|%s|%s|%.3f|%.3f\n", figure, unit, value, baseline);
  std::fflush(stdout);
}
