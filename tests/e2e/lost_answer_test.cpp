// The engine sending local events to the reference cloud through a link
// that loses answers after the cloud has stored the event, or killed while
// its posts are on the way. The event is sent again, by libcurl on a new
// connection or by a later run of the engine, restarted or not, with the
// same Idempotency-Key, and the cloud stores every event exactly once and
// in order: posted one by one to a cloud without batches, in batches to
// one that takes them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "delayproxy/delay_proxy.h"
#include "e2e/harness.h"
#include "events/events.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

const std::string kEventPost = "POST /sync/api/v2/sync ";
const std::string kBatchPost = "POST /sync/api/v2/sync/lote ";
// The reference of the other branch's event BlockRemoteSide posts.
const std::string kBlocker = "BLOQUEO";
// The reference cloud with the plain protocol: one event per post.
const std::vector<std::string> kWithoutBatches = {"--no-batches"};

// A branch whose engine reaches the cloud through `link` (`oneWay` each way).
struct LossyLink {
  CloudProcess cloud;
  std::unique_ptr<DelayProxy> link;
  Branch b;
  const CiaSpec* cia = nullptr;

  explicit LossyLink(std::vector<std::string> cloudArgs, std::chrono::microseconds oneWay = 0us)
      : cloud(false, std::move(cloudArgs)) {
    test::ServeFullSchema(cloud);
    link = std::make_unique<DelayProxy>(cloud.port(), oneWay);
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
  // Queues L<from>..L<to> in one statement, L<i> as `replaced[i]` when given.
  void QueueMany(int from, int to, std::map<int, std::string> replaced = {}) {
    std::string values;
    SqlParams docs;
    for (int i = from; i <= to; ++i) {
      values += values.empty() ? "(?)" : ", (?)";
      docs.push_back(replaced.count(i) ? replaced[i] : test::ClienteDoc(10000 + i, "L" + std::to_string(i)));
    }
    ASSERT_TRUE(b.Db(*cia).Exec("INSERT INTO eventosv2 (xml) VALUES " + values, docs).ok());
  }
  // Rows not marked sent (a worker's start deletes the finished ones).
  std::string Unsent() { return b.Value(*cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 0"); }

  // "" when each of L1..Ln is stored once at the cloud and nothing else is; else what is wrong.
  std::string EachStoredOnce(int n) {
    std::map<std::string, int> stored;
    for (const std::string& xml : test::CloudEventsFor(cloud, "key-norte")) {
      auto ev = ParseEventXML(xml);
      if (ev.ok() && ev->Ref == kBlocker) continue;  // another branch's (BlockRemoteSide)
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

  // "" when the cloud holds L1..Ln in this order (and the blocker of
  // BlockRemoteSide before them), and every own event the branch tracks
  // carries the cloud's id of it; else what is wrong.
  std::string InOrderWithTheirCloudIds(int n) {
    std::map<std::string, int64_t> cloudId;
    std::string wrong;
    int next = 1;
    for (const data& d : test::CloudRecordsFor(cloud, "key-norte")) {
      auto ev = ParseEventXML(d.Info1);
      const std::string ref = ev.ok() ? ev->Ref : "unreadable";
      if (ref == kBlocker) continue;
      if (ref != "L" + std::to_string(next)) wrong += " " + ref + " where L" + std::to_string(next) + " belongs";
      ++next;
      cloudId[ref] = d.Id;
    }
    const std::vector<std::string> tracked =
        b.Column(*cia,
                 "SELECT CONCAT(p.`estado`, ' ', IFNULL(p.`nube`, 'NULL'), ' ', e.`xml`) FROM `eventos_propios` p"
                 " JOIN `eventosv2` e ON e.`id` = p.`id` ORDER BY p.`id`");
    if (tracked.size() != static_cast<size_t>(n)) wrong += " " + std::to_string(tracked.size()) + " own events tracked";
    for (const std::string& row : tracked) {
      const size_t a = row.find(' '), z = row.find(' ', a + 1);
      auto ev = ParseEventXML(row.substr(z + 1));
      const std::string ref = ev.ok() ? ev->Ref : "unreadable";
      const std::string expected = cloudId.count(ref) ? std::to_string(cloudId[ref]) : "none";
      if (row.substr(0, a) != "2" || row.substr(a + 1, z - a - 1) != expected)
        wrong += " " + ref + ": " + row.substr(0, z) + " (cloud id " + expected + ")";
    }
    return wrong;
  }

  // Waits until every row is sent and stops the engine; then the cloud
  // must hold L1..Ln once each and in order, with their cloud ids kept here.
  void ExpectAllSentOnceInOrder(test::Worker& engine, int n) {
    ASSERT_TRUE(test::WaitFor([&] { return Unsent() == "0"; }, 120s)) << "unsent " << Unsent() << "\n"
                                                                      << engine.Output();
    engine.Terminate();
    engine.WaitExit(10s);
    EXPECT_EQ(EachStoredOnce(n), "");
    EXPECT_EQ(InOrderWithTheirCloudIds(n), "");
  }

  // Another branch's event that fails here (its table does not exist), at
  // the cloud before any of ours: the remote side stays at it, so it never
  // passes our events and the branch keeps them tracked, cloud ids and all.
  void BlockRemoteSide() {
    const std::string doc =
        test::EventDoc("ALTACLI", kBlocker).Write("tabla_inexistente").Flds({{"nombre", "x"}}).Xml();
    ASSERT_EQ(test::PostToCloud(cloud, "key-sur", doc), 201);
  }
};

TEST(LostAnswers, EveryFifthAnswerLostStillStoresEachEventOnceAtTheCloud) {
  constexpr int kEvents = 100;
  LossyLink f(kWithoutBatches);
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
  LossyLink f(kWithoutBatches);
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

// A backlog sent in batches while every third batch's answer is lost: each
// lost batch goes again, by libcurl or by the next run, and the cloud stores
// nothing twice.
TEST(LostAnswers, BatchesWhoseAnswersAreLostStoreEachEventOnceInOrder) {
  constexpr int kEvents = 1500;
  LossyLink f({});
  f.BlockRemoteSide();
  f.link->LoseAnswerEvery(3, kBatchPost);
  auto& engine = f.StartEngine(0);
  f.QueueMany(1, kEvents);
  f.ExpectAllSentOnceInOrder(engine, kEvents);
  EXPECT_GE(f.link->AnswersLost(), 1) << "the link lost no batch's answer";
}

// The engine killed again and again while batches are on their way (a link
// with a round trip of 100 ms and 4 Mbit/s keeps each on the wire for a
// while): whatever the cloud stored before a kill is stored once, the
// restarted engine sends the rest, and the cloud ids the branch keeps are
// the cloud's.
TEST(LostAnswers, AnEngineKilledMidBatchSeveralTimesStoresEachEventOnceInOrder) {
  constexpr int kEvents = 4000;
  LossyLink f({}, 50ms);
  f.link->LimitRate(4'000'000);
  f.BlockRemoteSide();
  size_t starts = 0;
  for (int kill = 0; kill < 4; ++kill) {
    auto& engine = f.StartEngine(starts++);
    if (kill == 0) f.QueueMany(1, kEvents);
    const std::string before = f.Unsent();
    // Killed once sending is under way: some rows sent, more to go.
    ASSERT_TRUE(test::WaitFor([&] { return f.Unsent() != before; }, 60s)) << engine.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 170 * kill));
    engine.Kill();
    engine.WaitExit(10s);
    if (f.Unsent() == "0") break;
  }
  EXPECT_NE(f.Unsent(), "0") << "every kill came after the last batch: the test proves little";
  auto& engine = f.StartEngine(starts);
  f.ExpectAllSentOnceInOrder(engine, kEvents);
}

// The same backlog to a cloud without batches: one post per event (none to
// the batch route after the first answer said it has none), the same result.
TEST(LostAnswers, ACloudWithoutBatchesGetsSinglePostsAndTheSameResult) {
  constexpr int kEvents = 300;
  LossyLink f(kWithoutBatches);
  f.BlockRemoteSide();
  f.link->LoseAnswerEvery(7, kEventPost);
  auto& engine = f.StartEngine(0);
  f.QueueMany(1, kEvents);
  f.ExpectAllSentOnceInOrder(engine, kEvents);
  EXPECT_GE(f.link->AnswersLost(), kEvents / 7) << "single posts carried the events";
}

// An event the cloud refuses (its reference is longer than the cloud
// takes) inside a batch: the events before it are stored and marked sent,
// it is the recorded failure, and nothing after it leaves the branch.
TEST(LostAnswers, AnEventRefusedInsideABatchBlocksExactlyWhereItStands) {
  LossyLink f({});
  auto& engine = f.StartEngine(0);
  f.QueueMany(1, 60, {{41, test::CustomerDoc("20041", std::string(300, 'R'), "Demasiado largo")}});
  const std::string refused = f.b.Value(*f.cia, "SELECT id FROM eventosv2 WHERE xml LIKE '%RRRRRRRRRR%'");
  auto failedAt = [&] {
    const nlohmann::json st = f.b.Status(*f.cia);
    return st.is_object() ? std::to_string(st["sent"]["failure"].value("id", 0)) : "";
  };
  ASSERT_TRUE(test::WaitFor([&] { return failedAt() == refused; }, 60s))
      << f.b.Status(*f.cia).dump() << engine.Output();
  // A later run meets it again and goes no further.
  std::this_thread::sleep_for(12s);
  engine.Terminate();
  engine.WaitExit(10s);

  EXPECT_EQ(f.EachStoredOnce(40), "");
  EXPECT_EQ(f.Unsent(), "20");
  EXPECT_EQ(f.b.Value(*f.cia, "SELECT MIN(id) FROM eventosv2 WHERE sent = 0"), refused);
  const std::string failure = f.b.Status(*f.cia)["sent"]["failure"].value("description", "");
  EXPECT_EQ(failure.rfind("No es posible enviar evento hacia QELVAN: 400: ", 0), 0u) << failure;
  EXPECT_NE(failure.find(" eventID local: " + refused), std::string::npos) << failure;
}

}  // namespace
}  // namespace zurt
