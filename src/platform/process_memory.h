// The most memory a running process has held resident so far (its peak
// resident set on Linux, its peak working set on Windows), in bytes; 0
// when it cannot be read.
#pragma once

#include <cstddef>

namespace zurt {

size_t PeakResidentBytes(int pid);

}  // namespace zurt
