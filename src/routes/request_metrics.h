// The HTTP worker's count of answered requests by status code, for
// GET /tolvane/v1/metrics. Counting is one relaxed atomic increment, so the
// request path never waits on it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace zurt {

// Counts one answered request (codes outside 100-599 are not counted).
void CountRequest(int status);

// The codes counted so far, ascending, with their counts.
std::vector<std::pair<int, uint64_t>> RequestCounts();

}  // namespace zurt
