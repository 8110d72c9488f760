// Whole lines to the process's standard output without the C library's
// stream lock: many threads each writing one line per request would queue
// on that lock (and on its flush) while one of them is in the kernel.
// Each call is one write of the whole line, so lines of parallel callers
// never mix; a partial write (a pipe or terminal taking less) goes on with
// the rest. Failures are ignored, as a closed standard output must not
// stop the caller. Callers that also print through stdio flush after each
// line, so the two paths never reorder.
#pragma once

#include <string_view>

namespace zurt {

void WriteStdoutLine(std::string_view line);

// Whether standard output is the null device (a service's, say): a line
// written there goes nowhere, so writers may skip the write.
bool StdoutIsNullDevice();

}  // namespace zurt
