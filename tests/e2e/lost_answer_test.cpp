// The engine sending local events to the reference cloud through a link
// that loses answers after the cloud has stored the event. The event is
// sent again, by libcurl on a new connection or by a later run of the
// engine, restarted or not, with the same Idempotency-Key, and the cloud
// stores every event exactly once.
#include <gtest/gtest.h>

#include <map>

#include "delayproxy/delay_proxy.h"
#include "e2e/harness.h"
#include "events/events.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

const std::string kEventPost = "POST /sync/api/v2/sync ";

// A branch whose engine reaches the cloud through `link`.
struct LossyLink {
  CloudProcess cloud;
  std::unique_ptr<DelayProxy> link;
  Branch b;
  const CiaSpec* cia = nullptr;

  LossyLink() {
    test::ServeFullSchema(cloud);
    link = std::make_unique<DelayProxy>(cloud.port(), 0us);
    cia = &b.AddCia({.apiHost = "http://127.0.0.1:" + std::to_string(link->Port()), .apiKey = "key-matriz"});
    b.WriteConfig();
  }

  test::Worker& StartEngine(size_t startsBefore) {
    auto& engine = b.Start("zurtsync-eventos");
    EXPECT_TRUE(test::WaitFor([&] { return test::Count(b.Log("services"), "Servicio Arrancado") > startsBefore; }, 60s))
        << engine.Output();
    return engine;
  }
  void Queue(int i) {
    ASSERT_TRUE(
        b.Db(*cia)
            .Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(10000 + i, "L" + std::to_string(i))})
            .ok());
  }
  // Rows not marked sent (a worker's start deletes the finished ones).
  std::string Unsent() { return b.Value(*cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 0"); }

  // "" when each of L1..Ln is stored once at the cloud and nothing else is; else what is wrong.
  std::string EachStoredOnce(int n) {
    std::map<std::string, int> stored;
    for (const std::string& xml : test::CloudEventsFor(cloud, "key-norte")) {
      auto ev = ParseEventXML(xml);
      ++stored[ev.ok() ? ev->Ref : "unreadable"];
    }
    std::string wrong;
    for (int i = 1; i <= n; ++i) {
      const std::string ref = "L" + std::to_string(i);
      if (stored[ref] != 1) wrong += " " + ref + " x" + std::to_string(stored[ref]);
    }
    if (stored.size() != static_cast<size_t>(n)) wrong += " " + std::to_string(stored.size()) + " distinct events";
    return wrong;
  }
};

TEST(LostAnswers, EveryFifthAnswerLostStillStoresEachEventOnceAtTheCloud) {
  constexpr int kEvents = 100;
  LossyLink f;
  f.link->LoseAnswerEvery(5, kEventPost);
  auto& engine = f.StartEngine(0);
  for (int i = 1; i <= kEvents; ++i) {
    f.Queue(i);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(test::WaitFor([&] { return f.Unsent() == "0"; }, 120s)) << "unsent " << f.Unsent() << "\n"
                                                                      << engine.Output();
  engine.Terminate();
  engine.WaitExit(10s);

  EXPECT_EQ(f.EachStoredOnce(kEvents), "");
  // Every send counts at the link, first tries and second alike.
  EXPECT_GE(f.link->AnswersLost(), kEvents / 5) << "the link lost too few answers for the test to mean anything";
}

// Every answer lost: the send fails (libcurl's second try too, when there
// is one), the engine records the failure, is killed and started again, and
// its restarted run sends the event with the key it had before.
TEST(LostAnswers, AnEventSentAgainByARestartedEngineIsStoredOnce) {
  LossyLink f;
  auto* engine = &f.StartEngine(0);
  f.Queue(1);
  ASSERT_TRUE(test::WaitFor([&] { return f.Unsent() == "0"; }, 30s)) << engine->Output();

  f.link->LoseAnswerEvery(1, kEventPost);
  f.Queue(2);
  auto failedAt = [&] {
    const nlohmann::json st = f.b.Status(*f.cia);
    return st.is_object() ? st["sent"]["failure"].value("id", 0) : 0;
  };
  ASSERT_TRUE(test::WaitFor([&] { return failedAt() == 2; }, 30s)) << "the send of L2 never failed\n"
                                                                   << f.b.Status(*f.cia).dump() << engine->Output();
  engine->Kill();
  engine->WaitExit(10s);
  const int lost = f.link->AnswersLost();
  EXPECT_GE(lost, 1) << "the first try's, and libcurl's second try's when the first went on a kept connection";
  EXPECT_EQ(f.Unsent(), "1");

  f.link->LoseAnswerEvery(0, kEventPost);
  engine = &f.StartEngine(1);
  ASSERT_TRUE(test::WaitFor([&] { return f.Unsent() == "0"; }, 40s)) << engine->Output();
  EXPECT_EQ(f.EachStoredOnce(2), "") << lost << " answers lost";
}

}  // namespace
}  // namespace zurt
