// One row of the summary table that bench/run prints: a figure, its unit,
// the measured value and, where the benchmark has one, the bare baseline
// measured in the same run. Written as one machine-readable line
//   BENCH|figure|unit|value|baseline
// (baseline empty when there is none) beside the program's own report.
// bench/run reads standard output and standard error alike; BenchRowTo
// serves programs whose standard output carries something else.
#pragma once

#include <cstdio>

inline void BenchRowTo(std::FILE* to, const char* figure, const char* unit, double value) {
  std::fprintf(to, "BENCH|%s|%s|%.3f|\n", figure, unit, value);
  std::fflush(to);
}

inline void BenchRowTo(std::FILE* to, const char* figure, const char* unit, double value, double baseline) {
  std::fprintf(to, "BENCH|%s|%s|%.3f|%.3f\n", figure, unit, value, baseline);
  std::fflush(to);
}

inline void BenchRow(const char* figure, const char* unit, double value) { BenchRowTo(stdout, figure, unit, value); }

inline void BenchRow(const char* figure, const char* unit, double value, double baseline) {
  BenchRowTo(stdout, figure, unit, value, baseline);
}
