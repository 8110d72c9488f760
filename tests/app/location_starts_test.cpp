// The runner behind the start-up of many locations: how many start at once,
// which may not overlap, and how outcomes and failures come back.
#include "app/location_starts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace zurt {
namespace {

using namespace std::chrono_literals;

std::vector<CIA> Cias(const std::vector<std::string>& names) {
  std::vector<CIA> cias;
  for (const std::string& n : names) {
    CIA cia;
    cia.Name = n;
    cia.ApiKey = "key-" + n;
    cias.push_back(cia);
  }
  return cias;
}

// Starts that take a while, recording how many run at once overall and per
// name (compared without regard to case, as database names are).
struct Recorder {
  std::mutex mu;
  int running = 0, peak = 0;
  std::map<std::string, int> byName;
  bool namesakesOverlapped = false;

  LocationStarts::Outcome Start(const CIA& cia, std::chrono::milliseconds takes) {
    std::string lower = cia.Name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    {
      std::lock_guard lock(mu);
      peak = std::max(peak, ++running);
      if (++byName[lower] > 1) namesakesOverlapped = true;
    }
    std::this_thread::sleep_for(takes);
    std::lock_guard lock(mu);
    --running;
    --byName[lower];
    if (cia.Name.rfind("bad", 0) == 0) return Fail("fallo " + cia.Name);
    auto location = std::make_shared<Location>();
    location->Name = cia.Name;
    return location;
  }
};

TEST(LocationStarts, RunsAtMostItsWidthAndHandsOutcomesBackInListOrder) {
  Recorder rec;
  // Earlier ones take longer, so they finish after later ones.
  const std::vector<std::string> names = {"a", "b", "bad-c", "d", "e", "f", "g"};
  LocationStarts starts(Cias(names), 3, [&](const CIA& cia, const std::atomic<bool>&) {
    return rec.Start(cia, cia.Name == "a" ? 150ms : 20ms);
  });
  for (size_t i = 0; i < names.size(); ++i) {
    LocationStarts::Outcome got = starts.Take(i);
    if (names[i] == "bad-c") {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "fallo bad-c");
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ((*got)->Name, names[i]);
    }
  }
  EXPECT_EQ(rec.peak, 3);
}

TEST(LocationStarts, TwoOfOneNameNeverStartTogether) {
  Recorder rec;
  LocationStarts starts(Cias({"uno", "dos", "UNO", "tres", "uno"}), 5,
                        [&](const CIA& cia, const std::atomic<bool>&) { return rec.Start(cia, 50ms); });
  for (size_t i = 0; i < 5; ++i) ASSERT_TRUE(starts.Take(i).ok());
  EXPECT_FALSE(rec.namesakesOverlapped);
  EXPECT_GE(rec.peak, 2);  // different names still overlap
}

TEST(LocationStarts, AnExceptionComesBackAtItsOwnTake) {
  LocationStarts starts(Cias({"a", "b"}), 2, [](const CIA& cia, const std::atomic<bool>&) -> LocationStarts::Outcome {
    if (cia.Name == "b") throw std::runtime_error("inesperado");
    return std::make_shared<Location>();
  });
  EXPECT_TRUE(starts.Take(0).ok());
  EXPECT_THROW((void)starts.Take(1), std::runtime_error);
}

// After Stop no further CIA begins, and the destructor does not wait for a
// start that keeps retrying until it is told to stop.
TEST(LocationStarts, StoppingEndsRetryingStartsAndBeginsNoOther) {
  std::atomic<int> begun{0};
  const auto began = std::chrono::steady_clock::now();
  {
    LocationStarts starts(Cias({"bad-a", "b", "c", "d"}), 1,
                          [&](const CIA& cia, const std::atomic<bool>& stopping) -> LocationStarts::Outcome {
                            ++begun;
                            while (!stopping) std::this_thread::sleep_for(5ms);
                            return Fail("detenido " + cia.Name);
                          });
    std::this_thread::sleep_for(50ms);
    starts.Stop();
    EXPECT_FALSE(starts.Take(0).ok());
  }
  EXPECT_EQ(begun, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

}  // namespace
}  // namespace zurt
