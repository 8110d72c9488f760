// ProcessLocalEvents against a real database, the scripted cloud and
// in-process plug-ins.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/engine_fixture.h"
#include "server/routines/routines.h"

namespace zurt {
namespace {

using test::ClienteDoc;
using test::Count;
using test::EngineLocation;
using test::kKey;

// Applies a backlog in one call and proves the order from the log, since the final row counts
// would be the same in any order.
TEST(ProcessLocalEvents, BacklogOf250IsAppliedInIdOrderInOneRun) {
  EngineLocation f;
  // The database is fresh, so ids start at 1 and event i carries reference Ri. Each event writes a
  // different customer, so 250 rows mean that none overwrote another.
  for (int i = 1; i <= 250; ++i) f.Insert(ClienteDoc(std::to_string(10000 + i), "R" + std::to_string(i)));

  ProcessLocalEvents(kKey, f.registry);

  // This routine only marks events as processed; sent stays 0 until SyncSend runs.
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 0"), "250");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM clientes"), "250");
  // Every event logged as processed, in id order.
  std::string log = f.TodayLog("events.local");
  // Each search starts where the previous line was found, so a line logged too early is not found
  // and fails the test. The closing bar in the pattern keeps ID 1 from matching ID 10.
  size_t last = 0;
  for (int i = 1; i <= 250; ++i) {
    std::string id = "| ID: " + std::to_string(i) + " | TIPOEVENTO: ALTACLI | REFERENCIA: R" + std::to_string(i) + " |";
    size_t pos = log.find(id, last);
    ASSERT_NE(pos, std::string::npos) << "event " << i << " missing or out of order";
    last = pos;
  }
  EXPECT_TRUE(f.cloud.Statuses().empty());  // no failure, nothing reported
}

// Each applied event is tracked with the rows its writes inserted: a write
// of a new customer created it, a second write of it and an update did not.
TEST(ProcessLocalEvents, EachOwnEventIsTrackedWithTheRowsItCreated) {
  EngineLocation f;
  f.Insert(ClienteDoc("00001", "alta"));
  f.Insert(ClienteDoc("00001", "otra vez"));
  f.Insert(
      test::EventDoc("MODCLI", "cambio").Modid("clientes").Keys({{"numcli", "00002"}}).Flds({{"nombre", "x"}}).Xml());

  ProcessLocalEvents(kKey, f.registry);

  EXPECT_EQ(f.Value("SELECT GROUP_CONCAT(CONCAT(id, ':', IFNULL(creadas, '-')) ORDER BY id) FROM eventos_propios"),
            "1:clientes|numcli=00001,2:-,3:-");
}

// Follows one failing event through its life: blocked, retried, cleared by a send, recorded again
// and finally applied.
TEST(ProcessLocalEvents, FailingEventBlocksLaterOnesIsRecordedOnceAndClearsWhenFixed) {
  EngineLocation f;
  f.Insert(ClienteDoc("00001", "A"));
  f.Insert(ClienteDoc("00002", "B"));
  int64_t broken = f.Insert(test::BrokenDoc("C"));
  f.Insert(ClienteDoc("00004", "D"));

  ProcessLocalEvents(kKey, f.registry);
  // Event 4 is valid but stays untouched, because applying it ahead of event 3 would break the id
  // order.
  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"1|1|0", "2|1|0", "3|0|0", "4|0|0"}));
  // A failure to apply a local event is kept under "sent", the same record SyncSend uses, which is
  // why a send can clear it below.
  auto failure = f.StatusFile()["sent"]["failure"];
  EXPECT_EQ(failure["id"], broken);
  std::string desc = failure["description"];
  EXPECT_EQ(desc.rfind("MYSQL: ", 0), 0u) << desc;
  EXPECT_TRUE(desc.ends_with(" eventID local: 3")) << desc;
  ASSERT_EQ(f.cloud.Statuses().size(), 1u);
  EXPECT_EQ(f.cloud.Statuses()[0]["sent"]["failure"]["id"], broken);

  // Retried: a new error-log line, no new record or post.
  ProcessLocalEvents(kKey, f.registry);
  // Two runs give two log lines but still one status post: the log counts attempts, the post only
  // tells of a new failure.
  EXPECT_EQ(Count(f.TodayLog("error"), "eventID local: 3"), 2u);
  EXPECT_EQ(f.cloud.Statuses().size(), 1u);
  EXPECT_EQ(f.Value("SELECT processed FROM eventosv2 WHERE id = 4"), "0");

  // Sending clears the record; the next failing run records and posts it again.
  SyncSend(kKey, f.registry);
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  // Counted after the send, which may post a status of its own, so that the comparison below
  // covers the next run alone.
  size_t posts = f.cloud.Statuses().size();
  ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], broken);
  EXPECT_EQ(f.cloud.Statuses().size(), posts + 1);

  // Once the mirror accepts it, the event and the one after it go through.
  f.Exec("CREATE TABLE faltante (clave varchar(20) PRIMARY KEY, dato varchar(20))");
  ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0"), "0");
  EXPECT_EQ(f.Value("SELECT nombre FROM clientes WHERE numcli = '00004'"), "Cliente D");
}

// A blocked event retried faster than the scheduler's ticks (a backlog of
// runs) writes its failure ten times a minute; once the minute is over one
// line counts the rest. The limit's minute is the process's own clock, so
// the test waits for it.
TEST(ProcessLocalEvents, ABlockedEventsRetriesWriteTenLinesAMinuteAndOneThatCountsTheRest) {
  EngineLocation f;
  f.Insert(test::BrokenDoc("C"));
  constexpr int kRuns = 30;
  for (int i = 0; i < kRuns; ++i) ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"1|0|0"}));
  const std::string failure = f.StatusFile()["sent"]["failure"]["description"];
  ASSERT_TRUE(failure.ends_with(" eventID local: 1")) << failure;
  EXPECT_EQ(Count(f.TodayLog("error"), "ERROR: " + failure + "\r\n"), 10u) << f.TodayLog("error");

  const std::string summary = "se omitieron " + std::to_string(kRuns - 10) +
                              " repeticiones de este error en el ultimo minuto: " + failure + "\r\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (Count(f.TodayLog("error"), summary) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Count(f.TodayLog("error"), summary), 1u) << f.TodayLog("error");
  EXPECT_EQ(Count(f.TodayLog("error"), failure), 11u);
}

// The queue holds any UTF-8 document; a mirror column in utf8, as the schema
// makes its tables, cannot hold a character outside the Basic Multilingual
// Plane. The event then fails in order like any MySQL error: the server's
// strict mode, which the connection keeps, refuses it rather than store '?'.
TEST(ProcessLocalEvents, ACharacterTheMirrorCannotHoldFailsInOrder) {
  EngineLocation f;
  ASSERT_TRUE(f.loc->MySQL().EnsureQueueUtf8mb4().ok());
  f.Exec("CREATE TABLE faltante (clave varchar(20) PRIMARY KEY, dato varchar(20)) ENGINE=InnoDB DEFAULT CHARSET=utf8");
  auto mode = f.loc->MySQL().DB->Query("SELECT @@SESSION.sql_mode");
  ASSERT_TRUE(mode.ok()) << mode.error().message();
  EXPECT_NE((*mode)[0][0]->find("STRICT_TRANS_TABLES"), std::string::npos) << *(*mode)[0][0];

  std::string doc = test::BrokenDoc("C");
  doc.replace(doc.find("dato=\"x\""), 8, "dato=\"pizza \xF0\x9F\x8D\x95\"");
  f.Insert(doc);
  f.Insert(ClienteDoc("00002", "B"));
  ProcessLocalEvents(kKey, f.registry);

  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"1|0|0", "2|0|0"}));
  const std::string failure = f.StatusFile()["sent"]["failure"]["description"];
  EXPECT_EQ(failure.rfind("MYSQL: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("Incorrect string value"), std::string::npos) << failure;
  EXPECT_TRUE(failure.ends_with(" eventID local: 1")) << failure;
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM faltante"), "0");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM clientes"), "0");
  EXPECT_EQ(f.Value("SELECT xml FROM eventosv2 WHERE id = 1"), doc);
}

TEST(ProcessLocalEvents, PluginsAreCalledInOrderAndAFailingHookStopsTheEvent) {
  struct Case {
    const char* name;
    int plugin;        // 0 none fails, else 1 or 2
    const char* hook;  // the hook that fails
    std::vector<std::string> calls;
    bool applied;  // the mirror row exists afterwards
    const char* prefix;
  };
  const std::vector<Case> cases = {
      {"all succeed",
       0,
       "",
       {"p1 PreEventoMySql local ALTACLI", "p2 PreEventoMySql local ALTACLI", "p1 PostEventoMySql local ALTACLI",
        "p2 PostEventoMySql local ALTACLI"},
       true,
       ""},
      {"first pre vetoes", 1, "PreEventoMySql", {"p1 PreEventoMySql local ALTACLI"}, false, "PreEventoMySql: "},
      {"second post fails",
       2,
       "PostEventoMySql",
       {"p1 PreEventoMySql local ALTACLI", "p2 PreEventoMySql local ALTACLI", "p1 PostEventoMySql local ALTACLI",
        "p2 PostEventoMySql local ALTACLI"},
       true,
       "PostEventoMySql: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLocation f;
    auto p1 = f.AddPlugin("p1");
    auto p2 = f.AddPlugin("p2");
    if (c.plugin) (c.plugin == 1 ? p1 : p2)->failWith[c.hook] = "no se permite";
    f.Insert(ClienteDoc("00001", "A"));

    ProcessLocalEvents(kKey, f.registry);

    EXPECT_EQ(f.pluginCalls->Get(), c.calls);
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM clientes"), c.applied ? "1" : "0");
    EXPECT_EQ(f.Value("SELECT processed FROM eventosv2"), c.plugin ? "0" : "1");
    if (c.plugin) {
      EXPECT_EQ(f.StatusFile()["sent"]["failure"]["description"],
                std::string(c.prefix) + "no se permite eventID local: 1");
    }
  }
}

TEST(ProcessLocalEvents, UnreadableDocumentBlocksWithoutStatusAndMissingTimeIsZero) {
  EngineLocation f;
  std::string noTime = ClienteDoc("00001", "A");
  // The 22 characters are the leading space, time=, two quotes and 14 digits. The text must match
  // the default time of ClienteDoc, or replace throws.
  noTime.replace(noTime.find(" time=\"20240307140509\""), 22, "");
  f.Insert(noTime);
  f.Insert("<event esto no es xml");
  f.Insert(ClienteDoc("00003", "C"));

  ProcessLocalEvents(kKey, f.registry);

  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"1|1|0", "2|0|0", "3|0|0"}));
  EXPECT_NE(f.TodayLog("events.local").find("0001-01-01T00:00:00Z"), std::string::npos);
  // Event 2 blocks event 3 like any failure, yet a document that cannot be parsed leaves no
  // failure record and posts nothing.
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  EXPECT_TRUE(f.cloud.Statuses().empty());
}

TEST(ProcessLocalEvents, RunSlotIsHonouredAndReleasedAfterAnException) {
  EngineLocation f;
  f.Insert(ClienteDoc("00001", "A"));

  {
    RunLease running = f.loc->TryRun(RunSlot::Local);  // a run in progress
    ASSERT_TRUE(running);
    ProcessLocalEvents(kKey, f.registry);
    EXPECT_EQ(f.Value("SELECT processed FROM eventosv2"), "0");
  }

  auto p = f.AddPlugin("p1");
  p->throwIn = "PreEventoMySql";
  ProcessLocalEvents(kKey, f.registry);  // must not throw
  EXPECT_FALSE(f.loc->Running(RunSlot::Local));
  EXPECT_NE(f.TodayLog("error").find("plugin p1 exploto"), std::string::npos);

  p->throwIn.clear();
  ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.Value("SELECT processed FROM eventosv2"), "1");

  ProcessLocalEvents("clave-desconocida", f.registry);  // nothing to do, nothing breaks
}

}  // namespace
}  // namespace zurt
