// The routines carrying out an operator's park: the parked event is never
// applied or sent, the events behind it go on in order, and the blocked
// side's failure record is cleared and posted once.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/parked_events.h"
#include "server/engine_fixture.h"
#include "server/routines/routines.h"

namespace zurt {
namespace {

using test::BrokenDoc;
using test::ClienteDoc;
using test::Count;
using test::EngineLocation;
using test::kKey;
using Refs = std::vector<std::string>;

constexpr const char* kCreateFaltante = "CREATE TABLE faltante (clave varchar(20) PRIMARY KEY, dato varchar(20))";

Refs AcceptedRefs(EngineLocation& f) {
  Refs refs;
  for (const std::string& xml : f.cloud.Accepted()) {
    auto ev = ParseEventXML(xml);
    refs.push_back(ev.ok() ? ev->Ref : "?");
  }
  return refs;
}

void RunLocalTick(EngineLocation& f) {
  ProcessLocalEvents(kKey, f.registry);
  SyncSend(kKey, f.registry);
}

TEST(ParkedEvents, ParkedLocalEventLetsTheOnesBehindItThroughInOrder) {
  EngineLocation f;
  f.Insert(ClienteDoc("00001", "A"));
  const int64_t broken = f.Insert(BrokenDoc("B"));
  f.Insert(ClienteDoc("00003", "C"));
  f.Insert(ClienteDoc("00004", "D"));
  RunLocalTick(f);
  RunLocalTick(f);
  ASSERT_EQ(f.StatusFile()["sent"]["failure"]["id"], broken);
  ASSERT_EQ(AcceptedRefs(f), Refs{"A"});

  ASSERT_TRUE(ParkLocalEvent(f.db(), broken, 1, "MYSQL: ...", "tabla inexistente").ok());
  f.Exec(kCreateFaltante);  // it could apply now: parked, it must not
  const size_t posts = f.cloud.Statuses().size();
  RunLocalTick(f);

  EXPECT_EQ(AcceptedRefs(f), (Refs{"A", "C", "D"}));
  EXPECT_EQ(f.Value("SELECT GROUP_CONCAT(numcli ORDER BY numcli) FROM clientes"), "00001,00003,00004");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM faltante"), "0");
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  ASSERT_GT(f.cloud.Statuses().size(), posts);
  EXPECT_EQ(f.cloud.Statuses()[posts]["sent"]["failure"]["id"], 0);
  EXPECT_EQ(Count(f.TodayLog("services"), "Evento local " + std::to_string(broken) + " apartado por el operador"), 1u);
}

// The operator's command moved the record in but the row is still in the
// batch (or still in the table): the engine skips and removes it.
TEST(ParkedEvents, ParkedRowStillInTheQueueIsNeverAppliedOrSent) {
  EngineLocation f;
  const int64_t broken = f.Insert(BrokenDoc("B"));
  f.Insert(ClienteDoc("00002", "C"));
  RunLocalTick(f);
  ASSERT_EQ(f.StatusFile()["sent"]["failure"]["id"], broken);

  f.Exec("INSERT INTO eventos_apartados (side, id, xml, error, reason, parked_at) VALUES ('local', ?, '', '', 'x', '')",
         {std::to_string(broken)});
  f.Exec(kCreateFaltante);
  RunLocalTick(f);

  EXPECT_EQ(AcceptedRefs(f), Refs{"C"});
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM faltante"), "0");
  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"2|1|1"}));
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
}

// A row the cloud refuses for good blocks sending; parked, the rest is sent.
TEST(ParkedEvents, ParkedUnsendableRowLetsSendingGoOn) {
  EngineLocation f;
  for (int i = 1; i <= 4; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), true);
  f.cloud.Refuse([](const std::string& xml) { return xml.find("ref=\"R2\"") != std::string::npos; });
  SyncSend(kKey, f.registry);
  ASSERT_EQ(f.StatusFile()["sent"]["failure"]["id"], 2);

  ASSERT_TRUE(ParkLocalEvent(f.db(), 2, 1, "500", "la nube lo rechaza").ok());
  f.cloud.Refuse(nullptr);
  RunLocalTick(f);

  EXPECT_EQ(AcceptedRefs(f), (Refs{"R1", "R3", "R4"}));
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  EXPECT_EQ(f.StatusFile()["sent"]["success"]["id"], 4);
}

TEST(ParkedEvents, ParkedRemoteEventIsSkippedStoredAndTheLastIdMovesPastIt) {
  EngineLocation f;
  f.UseErpStandIn();
  f.cloud.Serve(11, ClienteDoc("00001", "A"));
  f.cloud.Serve(12, BrokenDoc("B"));
  f.cloud.Serve(13, ClienteDoc("00003", "C"));
  ProcesRemoteEvents(kKey, f.registry);
  ASSERT_EQ(f.StatusFile()["received"]["failure"]["id"], 12);

  // Parking any other event is refused by the command; the routine ignores a
  // park of an event that does not block it.
  ASSERT_TRUE(ParkRemoteEvent(f.db(), 12, "MYSQL: ...", "dato corrupto en la nube").ok());
  f.Exec(kCreateFaltante);
  const size_t posts = f.cloud.Statuses().size();
  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.loc->Qelvan()->LastID, "13");
  // Each run asks after 13 while it applies its page: the first run's
  // answer is dropped at 12's failure, the second run's is taken (empty).
  EXPECT_EQ(f.cloud.Polls(), (std::vector<int64_t>{0, 13, 11, 13}));
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM faltante"), "0");
  EXPECT_EQ(f.Value("SELECT GROUP_CONCAT(numcli ORDER BY numcli) FROM clientes"), "00001,00003");
  auto journal = f.JournalMethods();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "procesarEventoV2 ROTO B"), 0);
  auto received = f.StatusFile()["received"];
  EXPECT_EQ(received["success"]["id"], 13);
  EXPECT_EQ(received["failure"]["id"], 0);
  ASSERT_GT(f.cloud.Statuses().size(), posts);
  EXPECT_EQ(f.cloud.Statuses()[posts]["received"]["failure"]["id"], 0);
  EXPECT_EQ(f.cloud.Statuses()[posts]["received"]["success"]["id"], 12);

  auto parked = FindParkedEvent(f.db(), kParkedRemote, 12);
  ASSERT_TRUE(parked.ok() && *parked);
  EXPECT_FALSE((*parked)->Pending);
  EXPECT_EQ((*parked)->XML, BrokenDoc("B"));
  EXPECT_EQ(Count(f.TodayLog("services"), "Evento remoto 12 apartado por el operador"), 1u);
}

}  // namespace
}  // namespace zurt
