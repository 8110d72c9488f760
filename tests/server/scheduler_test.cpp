// The schedulers on their real 10-second ticks, and the calendar arithmetic
// of the daily loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "server/daily_logs.h"
#include "server/engine_fixture.h"
#include "server/scheduler.h"
#include "support/scoped_tz.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::ClienteDoc;
using test::EngineLocation;

Clock::time_point Utc(int y, unsigned mo, unsigned d, int h, int mi) {
  using namespace std::chrono;
  return sys_days(year_month_day{year{y}, month{mo}, day{d}}) + hours(h) + minutes(mi);
}

TEST(NextLocalMidnight, FollowsTheCalendarAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    Clock::time_point now, midnight;
  };
  const std::vector<Case> cases = {
      {"UTC", Utc(2024, 12, 31, 23, 59), Utc(2025, 1, 1, 0, 0)},
      {"UTC", Utc(2024, 2, 28, 0, 0), Utc(2024, 2, 29, 0, 0)},  // exactly midnight: the next one
      // New York springs forward on 2024-03-10: that day has 23 hours.
      {"America/New_York", Utc(2024, 3, 9, 17, 0), Utc(2024, 3, 10, 5, 0)},
      {"America/New_York", Utc(2024, 3, 10, 5, 30), Utc(2024, 3, 11, 4, 0)},
      // ...and falls back on 2024-11-03: 25 hours.
      {"America/New_York", Utc(2024, 11, 3, 4, 30), Utc(2024, 11, 4, 5, 0)},
      {"Asia/Kolkata", Utc(2024, 6, 1, 18, 29), Utc(2024, 6, 1, 18, 30)},
  };
  test::ScopedTZ tz("UTC0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    tz.Set(c.zone);
    EXPECT_EQ(NextLocalMidnight(c.now), c.midnight) << FormatRFC3339(ZonedTime::Utc(NextLocalMidnight(c.now)));
  }
  // Santiago skips midnight itself on 2024-09-08 (00:00 becomes 01:00): the
  // pruning still lands on the first moment of that day.
  tz.Set("America/Santiago");
  Clock::time_point next = NextLocalMidnight(Utc(2024, 9, 7, 16, 0));
  EXPECT_EQ(LocalDate(next), "2024-09-08");
  EXPECT_EQ(next, Utc(2024, 9, 8, 4, 0));  // 01:00 -03, the day's first moment
}

// The schedulers' tick in these tests: short, so that a run spanning several
// ticks costs seconds.
constexpr std::chrono::milliseconds kTick = 2s;

// A plug-in whose PreEventoMySql takes two and a half ticks for events of
// type LENTO and counts how many such calls overlap.
class SlowPlugin : public test::RecordingPlugin {
 public:
  using RecordingPlugin::RecordingPlugin;
  std::atomic<int> slowCalls{0}, inside{0}, mostInside{0};
  std::atomic<bool> slowDone{false};
  std::chrono::steady_clock::time_point firstCall{};

  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override {
    if (a.TipoEvento != "LENTO") return RecordingPlugin::PreEventoMySql(a);
    if (slowCalls++ == 0) firstCall = std::chrono::steady_clock::now();
    int now = ++inside;
    mostInside = std::max(mostInside.load(), now);
    std::this_thread::sleep_for(kTick * 5 / 2);
    --inside;
    slowDone = true;
    return std::string("ok");
  }
};

TEST(Schedulers, ALongLocalRunIsNeverOverlappedWhileTheOtherRoutinesKeepTicking) {
  EngineLocation f;
  auto slow = std::make_shared<SlowPlugin>("lento", f.pluginCalls);
  f.loc->AddEventPlugin(slow, "lento");
  f.Insert(ClienteDoc("00001", "R1"), /*processed=*/true);
  f.Insert(ClienteDoc("00002", "R2", "20240307140509", "LENTO"));
  bool r1SentDuringSlowRun = false;
  // The first tick starts the slow run and the send of R1 together; R1 is
  // refused until the slow run is under way, so that its acceptance shows the
  // send routine working beside the slow run rather than winning the race.
  f.cloud.Refuse([&](const std::string& xml) {
    return xml.find("ref=\"R1\"") != std::string::npos && slow->inside == 0 && !slow->slowDone;
  });
  f.cloud.OnAccept([&](const std::string& xml) {
    if (xml.find("ref=\"R1\"") != std::string::npos) r1SentDuringSlowRun = slow->inside > 0;
  });

  auto started = std::chrono::steady_clock::now();
  {
    RunPool runs(3);
    std::jthread remote([&](std::stop_token st) { RemoteScheduler(st, f.registry, runs, kTick); });
    std::jthread local([&](std::stop_token st) { LocalScheduler(st, f.registry, runs, kTick); });
    // Ticks 1 (slow run starts), 2 and 3 (skipped), 4 (R2 sent). A loaded
    // machine may need longer than the tick for that last send.
    std::this_thread::sleep_until(started + 4 * kTick + 1s);
    while (f.cloud.Accepted().size() < 2 && std::chrono::steady_clock::now() < started + 4 * kTick + 30s)
      std::this_thread::sleep_for(100ms);
  }
  // Let the runs of the last tick finish before the location goes away.
  for (int i = 0;
       i < 100 && (f.loc->Running(RunSlot::Local) || f.loc->Running(RunSlot::Send) || f.loc->Running(RunSlot::Remote));
       ++i)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(500ms);

  EXPECT_EQ(slow->slowCalls, 1);  // no second run took up the same row
  EXPECT_EQ(slow->mostInside, 1);
  EXPECT_GE(slow->firstCall - started, kTick - 500ms);  // nothing before the first tick
  EXPECT_LE(slow->firstCall - started, kTick + 2s);
  EXPECT_TRUE(r1SentDuringSlowRun);
  EXPECT_GE(f.cloud.Polls().size(), 4u);  // the remote routine ticked throughout
  ASSERT_EQ(f.cloud.Accepted().size(), 2u);
  EXPECT_NE(f.cloud.Accepted()[1].find("ref=\"R2\""), std::string::npos);
}

// An event stored just before a tick is applied and sent by the runs of that
// tick, not one tick later. The tick is longer here than the runs may take.
TEST(Schedulers, AnEventStoredJustBeforeATickReachesTheCloudInThatTick) {
  constexpr std::chrono::milliseconds kLongTick = 6s;
  EngineLocation f;
  std::atomic<std::chrono::steady_clock::rep> acceptedAt{0};
  f.cloud.OnAccept(
      [&](const std::string&) { acceptedAt = std::chrono::steady_clock::now().time_since_epoch().count(); });

  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point stored;
  {
    RunPool runs(2);
    std::jthread local([&](std::stop_token st) { LocalScheduler(st, f.registry, runs, kLongTick); });
    std::this_thread::sleep_until(started + kLongTick - 400ms);
    stored = std::chrono::steady_clock::now();
    f.Insert(ClienteDoc("00001", "R1"));
    while (acceptedAt == 0 && std::chrono::steady_clock::now() < started + 2 * kLongTick + 5s)
      std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 100 && (f.loc->Running(RunSlot::Local) || f.loc->Running(RunSlot::Send)); ++i)
    std::this_thread::sleep_for(100ms);

  ASSERT_NE(acceptedAt, 0) << "never sent";
  auto latency = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(acceptedAt.load())) - stored;
  // The wait for the tick (0.4 s) and the runs; a tick later would be 6.4 s.
  EXPECT_LT(latency, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count() << " ms";
}

}  // namespace
}  // namespace zurt
