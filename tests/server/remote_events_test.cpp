// ProcesRemoteEvents against a real database, the scripted cloud, the ERP
// stand-in of this machine (its journal in the DBF directory) and
// in-process plug-ins.
#include <gtest/gtest.h>

#include <algorithm>

#include "erp/activex.h"
#include "store/mysql.h"
#include "dbschema/system_tables.h"
#include "server/engine_fixture.h"
#include "server/routines/routines.h"

namespace zurt {
namespace {

using test::ClienteDoc;
using test::Count;
using test::EngineLocation;
using test::kKey;
using Calls = std::vector<std::string>;

struct RemoteLocation : EngineLocation {
  explicit RemoteLocation(bool hub = false) : EngineLocation(hub) { UseErpStandIn(); }
  void Answers(const std::string& json) { test::WriteFile(dir.path() / "razad-answers.json", json); }
};

TEST(ProcesRemoteEvents, NoEventsStillOpensAsksOnceAndReleasesTheObject) {
  RemoteLocation f;
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "doCmd"}));
  EXPECT_EQ(f.cloud.Polls(), (std::vector<int64_t>{0}));
  EXPECT_TRUE(f.cloud.Statuses().empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "status" / (f.loc->Name() + ".json.tmp")));
  EXPECT_EQ(f.StatusFile()["received"]["success"]["id"], 0);
  EXPECT_FALSE(f.loc->Running(RunSlot::Remote));
}

TEST(ProcesRemoteEvents, ABacklogOf150ComesInBatchesOf100And50) {
  RemoteLocation f;
  for (int i = 1; i <= 150; ++i)
    f.cloud.Serve(1000 + i, ClienteDoc(std::to_string(10000 + i), "R" + std::to_string(i)));

  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.cloud.Polls(), (std::vector<int64_t>{0, 1100, 1150}));
  EXPECT_EQ(f.cloud.Statuses().size(), 2u);
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM clientes"), "150");
  Calls journal = f.JournalMethods();
  ASSERT_EQ(journal.size(), 152u);  // setdbdir, 150 events, doCmd: one object for the run
  EXPECT_EQ(journal[1], "procesarEventoV2 ALTACLI R1");
  EXPECT_EQ(journal[150], "procesarEventoV2 ALTACLI R150");
  EXPECT_EQ(f.loc->Qelvan()->LastID, "1150");
  EXPECT_EQ(f.StatusFile()["received"]["success"]["id"], 1150);
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2"), "0");  // remote events are not re-queued
}

TEST(ProcesRemoteEvents, FailureAtTheSecondOfThreeKeepsLastIdAtTheFirst) {
  RemoteLocation f;
  f.cloud.Serve(11, ClienteDoc("00001", "A"));
  f.cloud.Serve(12, test::BrokenDoc("B"));
  f.cloud.Serve(13, ClienteDoc("00003", "C"));

  ProcesRemoteEvents(kKey, f.registry);
  ProcesRemoteEvents(kKey, f.registry);

  // Each run asks for the page after the one it holds (after 13) while it
  // applies it; the page held fails at 12, so that answer is dropped and the
  // next run asks after 11 again.
  EXPECT_EQ(f.cloud.Polls(), (std::vector<int64_t>{0, 13, 11, 13}));
  EXPECT_EQ(f.loc->Qelvan()->LastID, "11");
  auto received = f.StatusFile()["received"];
  EXPECT_EQ(received["success"]["id"], 11);
  EXPECT_EQ(received["failure"]["id"], 12);
  std::string desc = received["failure"]["description"];
  EXPECT_EQ(desc.rfind("MYSQL: ", 0), 0u) << desc;
  EXPECT_TRUE(desc.ends_with(" eventID remote: 12")) << desc;
  EXPECT_EQ(f.cloud.Statuses().size(), 1u);
  EXPECT_EQ(Count(f.TodayLog("error"), "eventID remote: 12"), 2u);
  EXPECT_EQ(f.Value("SELECT GROUP_CONCAT(numcli) FROM clientes"), "00001");
  // The MySQL side failed, so the ERP never saw B or C.
  EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "procesarEventoV2 ALTACLI A", "doCmd", "setdbdir", "doCmd"}));

  f.Exec("CREATE TABLE faltante (clave varchar(20) PRIMARY KEY, dato varchar(20))");
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.loc->Qelvan()->LastID, "13");
  EXPECT_EQ(f.StatusFile()["received"]["failure"]["id"], 0);
}

// An own post that failed may still have reached the cloud, so its place
// is unknown: a remote event on the same row waits for the answer of a
// later post instead of guessing, then goes in the cloud's order.
TEST(ProcesRemoteEvents, ARemoteEventOnARowWhoseOwnPostHasNoAnswerYetWaitsForIt) {
  RemoteLocation f;
  f.Insert(ClienteDoc("00001", "propio"));
  ProcessLocalEvents(kKey, f.registry);
  f.cloud.Refuse([](const std::string&) { return true; });
  SyncSend(kKey, f.registry);
  f.cloud.Serve(5, ClienteDoc("00001", "remoto"));

  ProcesRemoteEvents(kKey, f.registry);
  std::string desc = f.StatusFile()["received"]["failure"]["description"];
  EXPECT_EQ(desc, "MYSQL: esperando la respuesta de QELVAN al evento propio 1 eventID remote: 5");
  EXPECT_EQ(f.Value("SELECT nombre FROM clientes"), "Cliente propio");

  // Accepted as the cloud's event 1, before the remote 5: the remote one wins.
  f.cloud.Refuse(nullptr);
  SyncSend(kKey, f.registry);
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.StatusFile()["received"]["failure"]["id"], 0);
  EXPECT_EQ(f.Value("SELECT nombre FROM clientes"), "Cliente remoto");
  EXPECT_EQ(f.Value("SELECT CONCAT(propio_nube, ' ', orden, ' ', gano) FROM eventos_conflictos"), "1 nube remoto");
}

// A remote event's Pre hook in which this branch's own change of the next
// remote event's row is queued and applied: that change is met although
// the read before it (for the first remote event) found no own event.
class LocalRunInHook : public test::RecordingPlugin {
 public:
  LocalRunInHook(test::EngineLocation& f) : RecordingPlugin("local", f.pluginCalls), f_(f) {}
  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override {
    if (a.TipoProcesamiento == "remoto" && a.TipoEvento == "MODCLI") {
      f_.Insert(ClienteDoc("00002", "propio"));
      ProcessLocalEvents(kKey, f_.registry);
    }
    return RecordingPlugin::PreEventoMySql(a);
  }

 private:
  test::EngineLocation& f_;
};

TEST(ProcesRemoteEvents, AnOwnEventAppliedBetweenTwoRemoteEventsIsMetByTheSecond) {
  RemoteLocation f;
  f.loc->AddEventPlugin(std::make_shared<LocalRunInHook>(f), "local");
  f.cloud.Serve(5, ClienteDoc("00001", "R1"));
  f.cloud.Serve(6, ClienteDoc("00002", "R2", test::kEventTime, "MODCLI"));

  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.StatusFile()["received"]["success"]["id"], 6);
  // The own change is not sent yet: the cloud places it after R2.
  EXPECT_EQ(f.Value("SELECT nombre FROM clientes WHERE numcli = '00002'"), "Cliente propio");
  EXPECT_EQ(f.Value("SELECT CONCAT(remoto_nube, ' ', orden, ' ', gano) FROM eventos_conflictos"),
            "6 sin enviar propio");
}

// The versions of the progress row that committed, in order, as
// "mysql/erp_inicio/erp_fin/hecho": a trigger logs each write into an
// InnoDB table, so a write rolled back with its transaction leaves no line.
struct ProgressLog {
  explicit ProgressLog(test::EngineLocation& f) : f(f) {
    f.Exec("CREATE TABLE progreso_log (n int AUTO_INCREMENT PRIMARY KEY, v varchar(80)) ENGINE=InnoDB");
    for (const char* when : {"INSERT", "UPDATE"})
      f.Exec(std::string("CREATE TRIGGER progreso_log_") + when + " AFTER " + when +
             " ON eventos_progreso FOR EACH ROW INSERT INTO progreso_log (v) VALUES "
             "(CONCAT_WS('/', NEW.`mysql`, NEW.erp_inicio, NEW.erp_fin, NEW.hecho))");
  }
  std::string Versions() { return f.Value("SELECT GROUP_CONCAT(v ORDER BY n SEPARATOR ' ') FROM progreso_log"); }
  test::EngineLocation& f;
};

// Where the status holds successes for later (the engine's setting) and no
// plug-in hook runs, an ERP call's completion commits with the next event's
// MySQL step: one commit per event. Otherwise it commits as the call returns.
TEST(ProcesRemoteEvents, AnErpCompletionRidesWithTheNextCommitOnlyWhenNothingRunsBetween) {
  const std::string folded = "11/11/0/0 12/12/11/11 13/13/12/12 13/13/13/13";
  const std::string apart = "11/11/0/0 11/11/11/0 12/12/11/11 12/12/12/11 13/13/12/12 13/13/13/12 13/13/13/13";
  struct Case {
    const char* name;
    bool holdSuccesses, plugin;
    std::string versions;
  } cases[] = {
      {"status held, no plug-in", true, false, folded},
      {"status written per event", false, false, apart},
      {"status held, a plug-in", true, true, apart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteLocation f;
    ProgressLog log(f);
    if (c.holdSuccesses) f.loc->Status()->HoldSuccessesFor(std::chrono::hours(1));
    if (c.plugin) f.AddPlugin("p1");
    ASSERT_TRUE(f.loc->Status()->SetReceivedFailure(0, "").ok());  // a write now: successes are held from here
    f.cloud.Serve(11, ClienteDoc("00001", "A"));
    f.cloud.Serve(12, ClienteDoc("00002", "B"));
    f.cloud.Serve(13, ClienteDoc("00003", "C"));

    ProcesRemoteEvents(kKey, f.registry);

    EXPECT_EQ(log.Versions(), c.versions);
    EXPECT_EQ(f.StatusFile()["received"]["success"]["id"], 13);
    EXPECT_EQ(f.loc->Qelvan()->LastID, "13");
    EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "procesarEventoV2 ALTACLI A", "procesarEventoV2 ALTACLI B",
                                         "procesarEventoV2 ALTACLI C", "doCmd"}));
  }
}

// A completion waiting for the next commit is committed, and its event
// reported done, before the next event's failure is recorded.
TEST(ProcesRemoteEvents, AFailureAfterAWaitingCompletionKeepsTheEventBeforeDone) {
  RemoteLocation f;
  ProgressLog log(f);
  f.loc->Status()->HoldSuccessesFor(std::chrono::hours(1));
  ASSERT_TRUE(f.loc->Status()->SetReceivedFailure(0, "").ok());
  f.cloud.Serve(11, ClienteDoc("00001", "A"));
  f.cloud.Serve(12, test::BrokenDoc("B"));

  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(log.Versions(), "11/11/0/0 11/11/11/11");
  auto received = f.StatusFile()["received"];
  EXPECT_EQ(received["success"]["id"], 11);
  EXPECT_EQ(received["failure"]["id"], 12);
  ASSERT_FALSE(f.cloud.Statuses().empty());
  EXPECT_EQ(f.cloud.Statuses().back()["received"]["success"]["id"], 11);  // the posted failure names A done
  EXPECT_EQ(f.loc->Qelvan()->LastID, "11");
}

// Another branch's event cannot delete or forge rows of this location's
// queue: the applier refuses it like a failing statement.
TEST(ProcesRemoteEvents, AnActionOnTheQueueTableFailsAndLeavesTheQueueAlone) {
  RemoteLocation f;
  f.Insert(ClienteDoc("00001", "propio"));
  const Calls queue = f.Queue();
  auto event = [](const std::string& action) {
    return "<event dev=\"X\" usr=\"1\" time=\"20240307140509\" loc=\"1\" ref=\"R\" type=\"ATAQUE\" src=\"erp\" "
           "version=\"2\">" +
           action + "</event>";
  };
  f.cloud.Serve(31, event("<action cmd=\"delete\" tbl=\"eventosv2\"><keys id=\"1\"></keys></action>"));

  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.Queue(), queue);
  EXPECT_EQ(f.StatusFile()["received"]["failure"]["description"],
            "MYSQL: " + SystemTableRefused("eventosv2") + " eventID remote: 31");
  EXPECT_EQ(f.loc->Qelvan()->LastID, "0");
  EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "doCmd"}));  // the ERP never saw it
}

// The event whose success record cannot be written ends the run; no later
// run applies anything until the file holds it, and then none applies it
// again.
TEST(ProcesRemoteEvents, AStatusThatCannotBeWrittenStopsTheRunsUntilItIs) {
  RemoteLocation f;
  f.cloud.Serve(11, ClienteDoc("00001", "A"));
  f.cloud.Serve(12, ClienteDoc("00002", "B"));
  f.BreakStatusFile();

  ProcesRemoteEvents(kKey, f.registry);
  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "procesarEventoV2 ALTACLI A", "doCmd", "setdbdir", "doCmd"}));
  // The page after the one held was asked for (after 12) and dropped.
  EXPECT_EQ(f.cloud.Polls(), (std::vector<int64_t>{0, 12}));
  EXPECT_TRUE(f.cloud.Statuses().empty());
  EXPECT_EQ(Count(f.TodayLog("error"), "No se pudo escribir el status; la rutina se detiene"), 2u);
  EXPECT_FALSE(f.loc->Running(RunSlot::Remote));

  f.FreeStatusFile();
  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "procesarEventoV2 ALTACLI A", "doCmd", "setdbdir", "doCmd",
                                       "setdbdir", "procesarEventoV2 ALTACLI B", "doCmd"}));
  // The run's own poll after 11, then the page asked ahead (after 12), taken.
  EXPECT_EQ(f.cloud.Polls(), (std::vector<int64_t>{0, 12, 11, 12}));
  EXPECT_EQ(f.StatusFile()["received"]["success"]["id"], 12);
}

TEST(ProcesRemoteEvents, ErpRefusalIsAnActivexFailure) {
  RemoteLocation f;
  f.Answers(R"({"procesarEventoV2": "ERP ocupado"})");
  f.cloud.Serve(5, ClienteDoc("00001", "A"));

  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.StatusFile()["received"]["failure"]["description"], "ACTIVEX: ERP ocupado eventID remote: 5");
  EXPECT_EQ(f.loc->Qelvan()->LastID, "0");
  EXPECT_EQ(f.JournalMethods().back(), "doCmd");  // closed despite the failure
}

TEST(ProcesRemoteEvents, ObjectThatCannotBeCreatedEndsTheRunAndTheNextTickRetries) {
  RemoteLocation f;
  f.Answers(R"({"setdbdir": "no hay ERP"})");
  f.cloud.Serve(5, ClienteDoc("00001", "A"));

  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_TRUE(f.cloud.Polls().empty());
  EXPECT_FALSE(f.loc->Running(RunSlot::Remote));
  EXPECT_NE(f.TodayLog("error").find("no hay ERP"), std::string::npos);

  std::filesystem::remove(f.dir.path() / "razad-answers.json");
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.loc->Qelvan()->LastID, "5");
}

TEST(ProcesRemoteEvents, PluginsAreCalledInOrderAndEachHookCanStopTheEvent) {
  const Calls all = {"p1 PreEventoMySql remoto ALTACLI",  "p1 PreEventoActivex remoto ALTACLI",
                     "p2 PreEventoMySql remoto ALTACLI",  "p2 PreEventoActivex remoto ALTACLI",
                     "p1 PostEventoMySql remoto ALTACLI", "p1 PostEventoActivex remoto ALTACLI",
                     "p2 PostEventoMySql remoto ALTACLI", "p2 PostEventoActivex remoto ALTACLI"};
  struct Case {
    int plugin;
    std::string hook;
    size_t callsMade;  // how many of `all` happen
    bool mysqlApplied;
    bool erpApplied;
  };
  const std::vector<Case> cases = {
      {0, "", 8, true, true},
      {1, "PreEventoMySql", 1, false, false},
      {2, "PreEventoActivex", 4, false, false},
      {1, "PostEventoMySql", 5, true, true},
      {2, "PostEventoActivex", 8, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook.empty() ? "none fails" : c.hook);
    RemoteLocation f;
    auto p1 = f.AddPlugin("p1");
    auto p2 = f.AddPlugin("p2");
    if (c.plugin) (c.plugin == 1 ? p1 : p2)->failWith[c.hook] = "veto";
    f.cloud.Serve(7, ClienteDoc("00001", "A"));

    ProcesRemoteEvents(kKey, f.registry);

    EXPECT_EQ(f.pluginCalls->Get(), Calls(all.begin(), all.begin() + c.callsMade));
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM clientes"), c.mysqlApplied ? "1" : "0");
    Calls journal = f.JournalMethods();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "procesarEventoV2 ALTACLI A"), c.erpApplied ? 1 : 0);
    EXPECT_EQ(f.loc->Qelvan()->LastID, c.plugin ? "0" : "7");
    if (c.plugin) {
      EXPECT_EQ(f.StatusFile()["received"]["failure"]["description"], c.hook + ": veto eventID remote: 7");
    }
  }
}

TEST(ProcesRemoteEvents, AnExceptionStillClosesReleasesAndFreesTheFlag) {
  RemoteLocation f;
  f.AddPlugin("p1")->throwIn = "PostEventoActivex";
  f.cloud.Serve(7, ClienteDoc("00001", "A"));

  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.JournalMethods(), (Calls{"setdbdir", "procesarEventoV2 ALTACLI A", "doCmd"}));
  EXPECT_FALSE(f.loc->Running(RunSlot::Remote));
  EXPECT_EQ(f.loc->Qelvan()->LastID, "0");
  EXPECT_NE(f.TodayLog("error").find("plugin p1 exploto"), std::string::npos);
}

// The hub's derived balance is its own event: a branch's write of the
// same customer that the cloud orders before it (the balance is not sent
// yet) leaves the hub's balance standing, as every branch will have it.
TEST(DerivedEvents, ABalanceTheHubDerivedStandsOverAnOlderWriteOfItsRow) {
  RemoteLocation f(/*hub=*/true);
  f.Exec("INSERT INTO clientes (numcli, nombre, saldo) VALUES ('00007', 'Siete', 0)");
  f.Insert(test::EventDoc("MOVCXC", "local")
               .Write("cxc")
               .Dbf("KEYCXC", "L-1")
               .Keys({{"keycxc", "L-1"}})
               .Flds({{"numcli", "00007"}, {"importe", "25.50"}, {"divisa", "P"}, {"tc", "1"}, {"ca", "0"}})
               .Xml());
  ProcessLocalEvents(kKey, f.registry);
  ASSERT_EQ(f.Value("SELECT saldo FROM clientes WHERE numcli = '00007'"), "25.50");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventos_propios"), "2");  // the movement and its balance

  f.cloud.Serve(9, test::EventDoc("MODCLI", "sucursal")
                       .Write("clientes")
                       .Dbf("NUMCLI", "00007")
                       .Keys({{"numcli", "00007"}})
                       .Flds({{"nombre", "Siete B"}, {"saldo", "999.00"}})
                       .Xml());
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.Value("SELECT CONCAT(nombre, ' ', saldo) FROM clientes WHERE numcli = '00007'"), "Siete B 25.50");
}

// The hub recomputes a customer's balance from a receivable and hands the
// derived event to the ERP inside the MySQL step, before the event itself;
// local runs do the same with an object of their own. Both derived events
// are queued processed and unsent and then reach the cloud.
TEST(DerivedEvents, HubRunsProduceBalancesThatReachMirrorErpQueueAndCloud) {
  RemoteLocation f(/*hub=*/true);
  f.Exec("INSERT INTO clientes (numcli, nombre, saldo) VALUES ('00007', 'Siete', 0)");
  auto movcxc = [](const std::string& key, const std::string& importe, const std::string& ref) {
    return test::EventDoc("MOVCXC", ref)
        .Write("cxc")
        .Dbf("KEYCXC", key)
        .Keys({{"keycxc", key}})
        .Flds({{"numcli", "00007"}, {"importe", importe}, {"divisa", "P"}, {"tc", "1"}, {"ca", "0"}})
        .Xml();
  };
  f.cloud.Serve(40, movcxc("R-1", "100.00", "remota"));
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes WHERE numcli = '00007'"), "100.00");
  EXPECT_EQ(f.JournalMethods(),
            (Calls{"setdbdir", "procesarEventoV2 ACTSDOCLI 00007", "procesarEventoV2 MOVCXC remota", "doCmd"}));

  f.Insert(movcxc("L-1", "25.50", "local"));
  ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes WHERE numcli = '00007'"), "125.50");
  Calls journal = f.JournalMethods();
  ASSERT_EQ(journal.size(), 7u);  // the local run's own object: setdbdir, derived event, doCmd
  EXPECT_EQ(journal[5], "procesarEventoV2 ACTSDOCLI 00007");
  EXPECT_EQ(f.Queue(), (Calls{"1|1|0", "2|1|0", "3|1|0"}));  // derived, local MOVCXC, derived

  SyncSend(kKey, f.registry);
  std::vector<std::string> sent;
  for (const auto& xml : f.cloud.Accepted()) sent.push_back(ParseEventXML(xml)->Type);
  EXPECT_EQ(sent, (Calls{"ACTSDOCLI", "MOVCXC", "ACTSDOCLI"}));
  EXPECT_NE(f.cloud.Accepted().back().find("saldo=\"125.50\""), std::string::npos);
}

}  // namespace
}  // namespace zurt
