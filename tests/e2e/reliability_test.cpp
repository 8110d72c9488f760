// The engine killed with SIGKILL in the middle of a stream of 300 local and
// 300 remote events, then started again: every event is applied and sent,
// in id order, none lost. The POST in flight at the kill is sent again by
// the restart with the same Idempotency-Key, so the reference cloud stores
// every event once; the ERP gets every remote event at most once, and one
// missing from it is set aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>

#include "e2e/harness.h"
#include "events/events.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

constexpr int kEvents = 300;

std::string RefOf(int i, char side) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%04d", side, i);
  return buf;
}

// `seen` is `expected` in order, where at most `repeatable` elements come
// again after their first time (what was in flight at the kill, taken up
// again by the restart). Returns "" or what is wrong.
std::string InOrderNoneLost(const std::vector<std::string>& seen, const std::vector<std::string>& expected,
                            int repeatable) {
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < expected.size(); ++i) at[expected[i]] = i;
  size_t next = 0;
  int repeats = 0;
  for (const auto& s : seen) {
    auto it = at.find(s);
    if (it == at.end()) return "unexpected " + s;
    if (it->second < next) {
      ++repeats;
      continue;
    }
    if (it->second > next) return "at position " + std::to_string(next) + ": " + s + " instead of " + expected[next];
    ++next;
  }
  if (repeats > repeatable) return std::to_string(repeats) + " events were repeated";
  if (next != expected.size())
    return std::to_string(next) + " distinct events instead of " + std::to_string(expected.size());
  return "";
}

// The ref of the last document the ERP stand-in received.
std::string lastErpRef(const Branch& b, const CiaSpec& cia) {
  auto journal = b.Journal(cia);
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if ((*it)["method"] == "procesarEventoV2")
      if (auto ev = ParseEventXML((*it)["args"][0].get<std::string>()); ev.ok()) return ev->Ref;
  return "";
}

TEST(EngineReliability, SigkillInTheMiddleOfTheStreamLosesNothing) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();

  auto* first = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
      << first->Output();
  auto started = std::chrono::steady_clock::now();
  DB& db = b.Db(cia);

  // The stream: one local row and one remote event every 80 ms (about 24 s),
  // going on while the engine is down.
  std::atomic<bool> streamDone{false};
  std::thread stream([&] {
    for (int i = 1; i <= kEvents; ++i) {
      EXPECT_TRUE(db.Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(10000 + i, RefOf(i, 'L'))}).ok());
      EXPECT_EQ(test::PostToCloud(cloud, "key-norte", test::ClienteDoc(20000 + i, RefOf(i, 'R'))), 201);
      std::this_thread::sleep_for(80ms);
    }
    streamDone = true;
  });

  // Kill during the runs of the second tick (about 20 s after start): as
  // soon as the sending run has made progress past what the first tick did.
  std::this_thread::sleep_until(started + 19s);
  std::string before = b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1");
  bool caught =
      test::WaitFor([&] { return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1") != before; }, 15s);
  first->Kill();
  EXPECT_TRUE(caught) << "no sending run seen around the second tick";
  EXPECT_EQ(first->WaitExit(10s), 128 + 9);
  std::string appliedAtKill = b.Value(cia, "SELECT COUNT(*) FROM clientes");
  EXPECT_NE(appliedAtKill, std::to_string(2 * kEvents)) << "the kill came after the stream was done";

  std::this_thread::sleep_for(2s);
  auto& second = b.Start("zurtsync-eventos");
  bool done = test::WaitFor(
      [&] {
        return streamDone && b.Value(cia, "SELECT COUNT(*) FROM clientes") == std::to_string(2 * kEvents) &&
               b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0") == "0" &&
               !b.Journal(cia).empty() && b.Journal(cia).back()["method"] == "doCmd" &&
               b.Journal(cia).size() > static_cast<size_t>(kEvents) &&
               b.Status(cia)["received"]["failure"]["id"] == 0 && b.Status(cia)["sent"]["failure"]["id"] == 0 &&
               lastErpRef(b, cia) == RefOf(kEvents, 'R');
      },
      120s);
  stream.join();
  ASSERT_TRUE(done) << "mirror rows " << b.Value(cia, "SELECT COUNT(*) FROM clientes") << ", pending "
                    << b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0")
                    << ", last ERP event " << lastErpRef(b, cia) << ", status " << b.Status(cia).dump();
  second.Terminate();
  second.WaitExit(10s);

  std::vector<std::string> localExpected, remoteExpected;
  for (int i = 1; i <= kEvents; ++i) {
    localExpected.push_back(RefOf(i, 'L'));
    remoteExpected.push_back(RefOf(i, 'R'));
  }
  // Sent: what the other branches get from the cloud.
  std::vector<std::string> sent;
  for (const auto& xml : test::CloudEventsFor(cloud, "key-sur"))
    if (auto ev = ParseEventXML(xml); ev.ok() && ev->Ref[0] == 'L') sent.push_back(ev->Ref);
  EXPECT_EQ(InOrderNoneLost(sent, localExpected, 0), "");
  // Applied locally: the processing log lists the row ids in order. The
  // restart takes up the event in flight at the kill and runs the Post hooks
  // of the one before it again (its processed mark commits with the next
  // event's MySQL step); the mirror has each once (checked above).
  std::vector<long> ids;
  std::string log = b.Log("events.local");
  std::regex processing(R"(\| ID: (\d+) \|[^\r\n]*PROCESANDO)");
  for (std::sregex_iterator it(log.begin(), log.end(), processing), end; it != end; ++it)
    ids.push_back(std::stol((*it)[1]));
  std::vector<std::string> idText, idExpected;
  for (long id : ids) idText.push_back(std::to_string(id));
  for (int i = 1; i <= kEvents; ++i) idExpected.push_back(std::to_string(i));
  EXPECT_EQ(InOrderNoneLost(idText, idExpected, 2), "");
  // Applied from the cloud: what the ERP received, each once; an event the
  // kill caught inside its ERP call is set aside, and only such an event.
  std::vector<std::string> erp;
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2")
      if (auto ev = ParseEventXML(call["args"][0].get<std::string>()); ev.ok()) erp.push_back(ev->Ref);
  for (const std::string& xml : b.Column(cia, "SELECT xml FROM eventos_apartados WHERE side = 'remote'")) {
    auto ev = ParseEventXML(xml);
    ASSERT_TRUE(ev.ok());
    if (std::find(erp.begin(), erp.end(), ev->Ref) == erp.end())
      remoteExpected.erase(std::find(remoteExpected.begin(), remoteExpected.end(), ev->Ref));
  }
  EXPECT_EQ(InOrderNoneLost(erp, remoteExpected, 0), "");
}

// The status file is replaced after every event and put on disk only per
// batch: a SIGKILL in the middle of a batch still leaves a whole file that
// names the last event done on each side (or the one before, when the kill
// fell between an event's last step and its record).
TEST(EngineReliability, SigkillInTheMiddleOfABatchLeavesAWholeStatusOfAnEventDone) {
  constexpr int kQueue = 1500;
  // One post per event (a cloud without batches), so the kill finds the
  // sending side mid-batch as well: batches of 100 rows, sent one by one.
  CloudProcess cloud(false, {"--no-batches"});
  test::ServeFullSchema(cloud);
  // The cloud is fresh: the other branch's events get the ids 1, 2, ... in order.
  for (int i = 1; i <= kQueue; ++i)
    ASSERT_EQ(test::PostToCloud(cloud, "key-norte", test::ClienteDoc(20000 + i, RefOf(i, 'R'))), 201);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  auto& engine = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
      << engine.Output();
  DB& db = b.Db(cia);
  for (int i = 1; i <= kQueue; ++i)  // applied, waiting to be sent
    ASSERT_TRUE(
        db.Exec("INSERT INTO eventosv2 (xml, processed) VALUES (?, 1)", {test::ClienteDoc(10000 + i, RefOf(i, 'L'))})
            .ok());

  ASSERT_TRUE(test::WaitFor(
      [&] {
        return std::stoi(b.Value(cia, "SELECT COUNT(*) FROM clientes")) >= 150 &&
               std::stoi(b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1")) >= 150;
      },
      60s))
      << engine.Output().substr(0, 3000);
  engine.Kill();
  EXPECT_EQ(engine.WaitExit(10s), 128 + 9);

  nlohmann::json st = b.Status(cia);
  ASSERT_FALSE(st.is_null()) << "the status file is not whole JSON";
  // The engine writes a success at most every 100 ms and at the end of
  // every batch (100 events here): the file names an event done, no
  // further back than the last batch's end.
  // Sent: rows are marked sent, then recorded.
  long lastSent = std::stol(b.Value(cia, "SELECT MAX(id) FROM eventosv2 WHERE sent = 1"));
  ASSERT_LT(lastSent, kQueue) << "the kill came after the queue was sent";
  long recordedSent = st["sent"]["success"]["id"].get<long>();
  EXPECT_LE(recordedSent, lastSent);
  EXPECT_GE(recordedSent, (lastSent - 1) / 100 * 100) << lastSent;
  // Received: the ERP gets the event, then it is recorded.
  std::string lastRef = lastErpRef(b, cia);
  ASSERT_FALSE(lastRef.empty());
  long lastApplied = std::stol(lastRef.substr(1));
  ASSERT_LT(lastApplied, kQueue) << "the kill came after the queue was applied";
  long recordedReceived = st["received"]["success"]["id"].get<long>();
  EXPECT_LE(recordedReceived, lastApplied);
  EXPECT_GE(recordedReceived, (lastApplied - 1) / 100 * 100) << lastApplied;
}

}  // namespace
}  // namespace zurt
