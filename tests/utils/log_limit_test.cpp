// The error log's limit per kind of line, on a clock the test moves.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "utils/log_limit.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using Summaries = std::vector<std::tuple<std::string, std::string, uint64_t>>;

struct Limited {
  Summaries written;
  LogLimit limit{
      10, 1min,
      [this](const std::string& what, const std::string& who, uint64_t held) { written.emplace_back(what, who, held); },
      false};
  int Allowed(const std::string& what, const std::string& who, int tries, LogLimit::Clock::time_point at) {
    int n = 0;
    for (int i = 0; i < tries; ++i) n += limit.Allow(what, who, at);
    return n;
  }
};

TEST(LogLimit, TenLinesAMinuteEachKindThenOneSummaryForTheRest) {
  Limited l;
  const auto t0 = LogLimit::Clock::now();
  EXPECT_EQ(l.Allowed("xml", "10.0.0.1", 1000, t0), 10);
  EXPECT_EQ(l.Allowed("xml", "10.0.0.2", 3, t0 + 1s), 3);      // another address
  EXPECT_EQ(l.Allowed("forma", "10.0.0.1", 12, t0 + 2s), 10);  // another reason
  EXPECT_EQ(l.Allowed("xml", "10.0.0.1", 5, t0 + 59s), 0);
  EXPECT_TRUE(l.written.empty());

  // The minute of the first kind is over: its next line opens a new one,
  // and the summary of the old one comes first.
  EXPECT_EQ(l.Allowed("xml", "10.0.0.1", 20, t0 + 60s), 10);
  EXPECT_EQ(l.written, (Summaries{{"xml", "10.0.0.1", 995}}));

  // The others are summed up when their minute has passed, asked or not;
  // a kind that held nothing back writes no summary.
  l.limit.Flush(t0 + 62s);
  EXPECT_EQ(l.written, (Summaries{{"xml", "10.0.0.1", 995}, {"forma", "10.0.0.1", 2}}));
  l.limit.Flush(t0 + 200s);
  EXPECT_EQ(l.written.size(), 3u);
  EXPECT_EQ(l.written.back(), (std::tuple<std::string, std::string, uint64_t>{"xml", "10.0.0.1", 10}));
  l.limit.Flush(t0 + 400s);
  EXPECT_EQ(l.written.size(), 3u);
}

TEST(LogLimit, EverNewAddressesShareOneKindPastTheTableSize) {
  Limited l;
  const auto t0 = LogLimit::Clock::now();
  int allowed = 0;
  for (size_t i = 0; i < LogLimit::kMaxKinds + 500; ++i) allowed += l.limit.Allow("xml", std::to_string(i), t0);
  EXPECT_EQ(allowed, static_cast<int>(LogLimit::kMaxKinds) + 10);
  l.limit.Flush(t0 + 1min);
  EXPECT_EQ(l.written, (Summaries{{"xml", "varios", 490}}));
}

TEST(LogLimit, WithAByteBudgetFewLargeLinesUseUpAKindsWindow) {
  Summaries written;
  LogLimit limit(
      10, 1min,
      [&](const std::string& what, const std::string& who, uint64_t held) { written.emplace_back(what, who, held); },
      false, 16 * 1024);
  const auto t0 = LogLimit::Clock::now();
  // 4 KiB lines: four fit in 16 KiB, the rest of the minute is counted.
  int allowed = 0;
  for (int i = 0; i < 17; ++i) allowed += limit.Allow("xml", "10.0.0.1", size_t{4096}, t0 + 1s);
  EXPECT_EQ(allowed, 4);
  // Small lines of the same kind still fill up to the count and the budget.
  EXPECT_FALSE(limit.Allow("xml", "10.0.0.1", size_t{1}, t0 + 2s));
  // Another kind has its own budget; a line larger than the budget never passes.
  EXPECT_TRUE(limit.Allow("xml", "10.0.0.2", size_t{16 * 1024}, t0 + 2s));
  EXPECT_FALSE(limit.Allow("forma", "10.0.0.1", size_t{16 * 1024 + 1}, t0 + 2s));
  // The next minute opens a new budget, after the summary of the old one.
  EXPECT_TRUE(limit.Allow("xml", "10.0.0.1", size_t{4096}, t0 + 61s));
  EXPECT_EQ(written, (Summaries{{"xml", "10.0.0.1", 14}}));
}

}  // namespace
}  // namespace zurt
