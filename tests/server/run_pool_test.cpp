// The engine's runs on a bounded pool of workers, and the routines of one
// location when the process's MySQL budget is taken by another's statements.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/engine_fixture.h"
#include "server/routines/routines.h"
#include "server/run_pool.h"
#include "support/latch.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::ClienteDoc;
using test::EngineLocation;
using test::kKey;

// A routine that takes a while and counts how many of its runs overlap.
std::atomic<int> inside{0}, mostInside{0}, finished{0};
void SlowRoutine(const std::string&, LocationRegistry&) {
  int now = ++inside;
  for (int seen = mostInside; now > seen && !mostInside.compare_exchange_weak(seen, now);) {
  }
  std::this_thread::sleep_for(200ms);
  --inside;
  ++finished;
}

void OtherRoutine(const std::string&, LocationRegistry&) { ++finished; }

TEST(RunPool, RunsOnItsWorkersOnlyAndNeverQueuesARunTwice) {
  LocationRegistry registry;
  RunPool runs(2);
  EXPECT_EQ(runs.Workers(), 2u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(runs.Submit(SlowRoutine, "k" + std::to_string(i), registry));
  // Queued or under way: the same routine for the same key is refused,
  // another routine or another key is not.
  EXPECT_FALSE(runs.Submit(SlowRoutine, "k5", registry));
  EXPECT_FALSE(runs.Submit(SlowRoutine, "k0", registry));
  EXPECT_TRUE(runs.Submit(OtherRoutine, "k0", registry));
  for (int i = 0; i < 100 && finished < 7; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(finished, 7);
  EXPECT_EQ(mostInside, 2);
  // Once finished, a run may be handed over again.
  EXPECT_TRUE(runs.Submit(SlowRoutine, "k0", registry));
  for (int i = 0; i < 100 && finished < 8; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(finished, 8);
}

// Every connection of the budget is held by a slow statement of another
// database; the location's runs wait for a connection, then apply and send
// everything as usual, with no failure recorded anywhere.
TEST(SharedBudget, ASlowStatementElsewhereMakesTheRoutinesWaitNotFail) {
  EngineLocation f;
  for (int i = 1; i <= 3; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)));
  test::TempDatabase elsewhere;
  auto slow = elsewhere.Open();
  test::ScopedMySQLBudget budget({.maxConns = 3, .connWait = 30s});

  test::Latch started(3);
  std::vector<std::thread> holders;
  for (int i = 0; i < 3; ++i)
    holders.emplace_back([&] {
      started.count_down();
      EXPECT_TRUE(slow->Query("SELECT SLEEP(2)").ok());
    });
  started.wait();
  for (int i = 0; i < 200 && slow->OpenConnections() < 3; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);

  const auto t0 = std::chrono::steady_clock::now();
  ProcessLocalEvents(kKey, f.registry);
  SyncSend(kKey, f.registry);
  const auto took = std::chrono::steady_clock::now() - t0;
  for (auto& h : holders) h.join();

  EXPECT_GE(took, 1s);  // it did wait for the slow statements
  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"1|1|1", "2|1|1", "3|1|1"}));
  ASSERT_EQ(f.cloud.Accepted().size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(f.cloud.Accepted()[i].find("ref=\"R" + std::to_string(i + 1) + "\""), std::string::npos);
  EXPECT_EQ(f.StatusFile()["sent"]["success"]["id"], 3);
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  EXPECT_EQ(f.TodayLog("error"), "");
  EXPECT_LE(slow->OpenConnections(), 3);
}

}  // namespace
}  // namespace zurt
