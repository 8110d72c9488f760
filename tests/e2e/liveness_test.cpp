// A branch's workers as `zurtsync status` and the metrics see them: with
// both running the exit status is 0 and the engine's last tick is shown; a
// killed engine, an engine stopped cleanly and a stopped HTTP worker each
// give exit status 3, also when a location is blocked too; a clean stop of
// a worker leaves its services-log line.
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/harness.h"
#include "utils/clock.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::Operator;
using test::Outcome;

struct Metrics {
  bool scraped = false;
  long long engineUp = -1, lastTick = -1;
};

Metrics Scrape(int port) {
  httplib::Client api("127.0.0.1", port);
  api.set_connection_timeout(3);
  auto res = api.Get("/tolvane/v1/metrics");
  Metrics m;
  if (!res || res->status != 200) return m;
  m.scraped = true;
  auto sample = [&](const std::string& name) {
    const size_t at = res->body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stoll(res->body.substr(at + name.size() + 2));
  };
  m.engineUp = sample("zurtsync_engine_up");
  m.lastTick = sample("zurtsync_engine_last_tick_timestamp_seconds");
  return m;
}

// The one location's object of `zurtsync status --json`.
nlohmann::json Location(const Outcome& o) {
  auto all = nlohmann::json::parse(o.out, nullptr, false);
  return all.is_array() && all.size() == 1 ? all[0] : nlohmann::json();
}

long long UnixSeconds(const std::string& rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  return t ? std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count() : -1;
}

TEST(Liveness, StatusAndMetricsTellAWorkerDownFromAnIdleOne) {
  test::CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const auto& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  const int port = test::FreePort();
  b.WriteConfig(std::to_string(port));
  const Operator zurtsync(b);

  auto& http = b.Start("zurtsync-http");
  ASSERT_TRUE(test::WaitFor([&] { return Scrape(port).scraped; }, 60s)) << http.Output();
  auto* engine = &b.Start("zurtsync-eventos");
  // The first tick comes 10 s after the schedulers start.
  Outcome status;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        status = zurtsync({"status", "--json"});
        return Location(status)["engine"]["last_tick"].is_string();
      },
      60s))
      << status.out << status.err << engine->Output();

  // 1. Both running: nothing is wrong.
  EXPECT_EQ(status.code, 0) << status.out;
  nlohmann::json loc = Location(status);
  EXPECT_EQ(loc["http"], true);
  EXPECT_EQ(loc["engine"]["running"], true);
  const std::string lastTick = loc["engine"]["last_tick"];
  Metrics m = Scrape(port);
  EXPECT_EQ(m.engineUp, 1);
  EXPECT_GE(m.lastTick, UnixSeconds(lastTick));
  Outcome text = zurtsync({"status"});
  EXPECT_EQ(text.code, 0) << text.out;
  for (const std::string& want : std::vector<std::string>{
           "zurtsync-http:         corre desde ", "API local (puerto " + std::to_string(port) + "): responde",
           "zurtsync-eventos:      corre desde ", "ultimo ciclo:        20"}) {
    EXPECT_NE(text.out.find(want), std::string::npos) << want << "\n" << text.out;
  }

  // 2. The engine killed: it no longer runs, though its record is left behind;
  // a location blocked as well does not hide that.
  engine->Kill();
  ASSERT_TRUE(engine->WaitExit(10s));
  const std::string statusFile = (b.Dir() / "status" / (cia.name + ".json")).string();
  const std::string unblocked = test::ReadFile(statusFile);
  nlohmann::json blocked = nlohmann::json::parse(unblocked);
  blocked["sent"]["failure"] = {{"id", 7}, {"datetime", NowRFC3339()}, {"description", "MYSQL: falla de prueba"}};
  test::WriteFile(statusFile, blocked.dump());
  for (const auto& args : std::vector<std::vector<std::string>>{{"status", "--json"}, {"status"}}) {
    Outcome down = zurtsync(args);
    EXPECT_EQ(down.code, 3) << down.out;
    if (args.size() == 2) {
      loc = Location(down);
      EXPECT_EQ(loc["blocked"], true);
      EXPECT_EQ(loc["engine"]["running"], false);
      EXPECT_TRUE(loc["engine"]["last_tick"].is_null());
    } else {
      EXPECT_NE(down.out.find("zurtsync-eventos:      NO CORRE"), std::string::npos) << down.out;
    }
  }
  test::WriteFile(statusFile, unblocked);
  m = Scrape(port);
  EXPECT_EQ(m.engineUp, 0);
  EXPECT_GE(m.lastTick, UnixSeconds(lastTick));  // the last tick it made

  // 3. The engine stopped cleanly: its line in the services log, no record left.
  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return Scrape(port).engineUp == 1; }, 30s)) << engine->Output();
  engine->Terminate();
  ASSERT_TRUE(engine->WaitExit(10s));
  EXPECT_EQ(test::Count(b.Log("services"), "SERVICE: zurtsync-eventos | STATUS: Servicio Detenido\r\n"), 1u)
      << b.Log("services");
  EXPECT_EQ(zurtsync({"status"}).code, 3);
  m = Scrape(port);
  EXPECT_EQ(m.engineUp, 0);
  EXPECT_EQ(m.lastTick, 0);

  // 3b. An engine that runs but no longer ticks (hung): a live pid (this
  // test's own) whose last tick is a minute old is not answering.
  const std::string stale = FormatRFC3339(ZonedTime::Local(Clock::now() - 60s));
  test::WriteFile(b.Dir() / "status" / "procesos" / "zurtsync-eventos.json",
                  nlohmann::json{{"pid", CurrentProcessId()}, {"started", stale}, {"last_tick", stale}}.dump());
  Outcome hung = zurtsync({"status", "--json"});
  EXPECT_EQ(hung.code, 3) << hung.out;
  loc = Location(hung);
  EXPECT_EQ(loc["engine"]["running"], true);
  EXPECT_EQ(loc["engine"]["last_tick"], stale);
  text = zurtsync({"status"});
  EXPECT_EQ(text.code, 3);
  EXPECT_NE(text.out.find("ultimo ciclo:        " + stale), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("NO RESPONDE"), std::string::npos) << text.out;
  std::filesystem::remove(b.Dir() / "status" / "procesos" / "zurtsync-eventos.json");

  // 4. The HTTP worker stopped cleanly, the engine running: the API does not
  // answer (and there are no metrics to scrape).
  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return Scrape(port).engineUp == 1; }, 30s)) << engine->Output();
  http.Terminate();
  ASSERT_TRUE(http.WaitExit(10s));
  EXPECT_EQ(test::Count(b.Log("services"), "SERVICE: zurtsync-http | STATUS: Servicio Detenido\r\n"), 1u)
      << b.Log("services");
  EXPECT_FALSE(Scrape(port).scraped);
  Outcome json = zurtsync({"status", "--json"});
  EXPECT_EQ(json.code, 3) << json.out;
  loc = Location(json);
  EXPECT_EQ(loc["http"], false);
  EXPECT_EQ(loc["engine"]["running"], true);
  text = zurtsync({"status"});
  EXPECT_EQ(text.code, 3);
  EXPECT_NE(text.out.find("zurtsync-http:         NO CORRE"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("): NO RESPONDE"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace zurt
