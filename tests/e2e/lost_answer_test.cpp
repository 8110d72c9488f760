// The engine sending a stream of local events to the reference cloud
// through a link that loses the answer to every 5th event POST, after the
// cloud has stored the event: libcurl sends it again on a new connection,
// or the next run does, with the same Idempotency-Key, and the cloud stores
// every event exactly once.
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

constexpr int kEvents = 100;

TEST(LostAnswers, EveryFifthAnswerLostStillStoresEachEventOnceAtTheCloud) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  DelayProxy link(cloud.port(), 0us);
  link.LoseAnswerEvery(5, "POST /sync/api/v2/sync ");
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = "http://127.0.0.1:" + std::to_string(link.Port()), .apiKey = "key-matriz"});
  b.WriteConfig();
  auto& engine = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
      << engine.Output();

  DB& db = b.Db(cia);
  for (int i = 1; i <= kEvents; ++i) {
    ASSERT_TRUE(db.Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(10000 + i, "L" + std::to_string(i))}).ok());
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(test::WaitFor([&] { return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1") ==
                                         std::to_string(kEvents); }, 120s))
      << "sent " << b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1") << "\n" << engine.Output();
  engine.Terminate();
  engine.WaitExit(10s);

  std::map<std::string, int> stored;
  for (const std::string& xml : test::CloudEventsFor(cloud, "key-norte")) {
    auto ev = ParseEventXML(xml);
    ASSERT_TRUE(ev.ok()) << xml;
    ++stored[ev->Ref];
  }
  std::vector<std::string> wrong;
  for (int i = 1; i <= kEvents; ++i) {
    const std::string ref = "L" + std::to_string(i);
    if (stored[ref] != 1) wrong.push_back(ref + " x" + std::to_string(stored[ref]));
  }
  EXPECT_EQ(wrong, std::vector<std::string>{}) << "every event stored once";
  EXPECT_EQ(stored.size(), static_cast<size_t>(kEvents));
  // Each of the sends counts at the link, first tries and second alike.
  EXPECT_GE(link.AnswersLost(), kEvents / 5) << "the link lost too few answers for the test to mean anything";
}

}  // namespace
}  // namespace zurt
