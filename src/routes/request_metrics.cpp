/*
 * Keeps one process-wide atomic counter per status code, raised by request threads and read
 * without a lock.
 */
#include "routes/request_metrics.h"

#include <array>
#include <atomic>

namespace zurt {
namespace {

constexpr int kFirstCode = 100, kLastCode = 599;
std::array<std::atomic<uint64_t>, kLastCode - kFirstCode + 1> counts{};

}  // namespace

void CountRequest(int status) {
  if (status < kFirstCode || status > kLastCode) return;
  counts[status - kFirstCode].fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::pair<int, uint64_t>> RequestCounts() {
  std::vector<std::pair<int, uint64_t>> out;
  for (int code = kFirstCode; code <= kLastCode; ++code) {
    // Codes are read one by one, so requests counted meanwhile may show only in later codes.
    const uint64_t n = counts[code - kFirstCode].load(std::memory_order_relaxed);
    if (n > 0) out.emplace_back(code, n);
  }
  return out;
}

}  // namespace zurt
