// The engine killed with SIGKILL while a plug-in holds each step of an event
// (the Pre hooks, the Post hooks after the MySQL step, the Post hooks after
// the ERP call), started again each time, several times in one run: every
// event's movement is in the mirror exactly once, the ERP stand-in's journal
// has every remote event at most once, and a remote event missing from it
// is set aside with the uncertain-outcome reason; the status file found
// missing, cut in half or older at a start changes none of that. The
// movements go to a table without a key, where an event applied twice
// leaves two rows.
#include <gtest/gtest.h>

#include <map>

#include "e2e/harness.h"
#include "events/events.h"
#include "store/parked_events.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
namespace fs = std::filesystem;

using test::MovDoc;

// The project's full schema plus `movs`, a movement table without a key.
void ServeSchemaWithMovements(CloudProcess& cloud) {
  auto schema = nlohmann::json::parse(test::ReadFile(test::SourceDir() / "schemas" / "esquemazurt.json"));
  schema["tables"].push_back({{"name", "movs"},
                              {"columns", {{{"field", "folio"}, {"type", "varchar"}, {"len", 10}},
                                           {{"field", "importe"}, {"type", "decimal"}, {"len", 10}, {"dec", 2}}}},
                              {"indexes", nlohmann::json::array()}});
  test::WriteFile(cloud.dir() / "custom.json", schema.dump());
  cloud.Restart();
}

TEST(EngineCrash, KillsWhileEachStepIsHeldApplyEveryEventOnceAndCallTheErpAtMostOnce) {
  CloudProcess cloud;
  ServeSchemaWithMovements(cloud);
  Branch b;
  const fs::path plugin = b.Dir() / "retenedor";
  fs::copy_file(test::BinDir().parent_path() / "tests" / "plugin-programs" / "fake_plugin", plugin);
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz", .plugins = {plugin.string()}});
  b.WriteConfig();
  const fs::path dbf = cia.dirDBF;

  std::vector<std::string> refs;
  for (int i = 1; i <= 6; ++i) {
    refs.push_back("R" + std::to_string(i));
    ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc(refs.back())), 201);
  }
  // Each start holds one step of each side; the engine is killed once both are held.
  const std::vector<std::string> holds = {"PreEventoMySql L2\nPreEventoActivex R2\n",
                                          "PostEventoMySql L3\nPostEventoMySql R3\n",
                                          "PostEventoMySql L5\nPostEventoActivex R4\n"};
  // A power cut can leave the status file missing, cut short or an older
  // copy: the starts meet each, and none of them may replay anything.
  const fs::path statusFile = b.Dir() / "status" / (cia.name + ".json");
  std::string olderStatus;
  bool queued = false;
  for (const std::string& hold : holds) {
    SCOPED_TRACE(hold);
    if (hold == holds[1]) olderStatus = test::ReadFile(statusFile);
    if (hold == holds[2]) fs::remove(statusFile);
    test::WriteFile(dbf / "hold", hold);
    auto& engine = b.Start("zurtsync-eventos");
    if (!queued) {  // the location's tables exist once the engine has started it
      ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
          << engine.Output();
      for (int i = 1; i <= 6; ++i) {
        refs.push_back("L" + std::to_string(i));
        ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {MovDoc(refs.back())}).ok());
      }
      queued = true;
    }
    ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dbf / "held") && test::Count(test::ReadFile(dbf / "held"), "\n") == 2; }, 60s))
        << engine.Output();
    engine.Kill();
    EXPECT_EQ(engine.WaitExit(10s), 128 + 9);
    fs::remove(dbf / "held");
  }
  fs::remove(dbf / "hold");
  test::WriteFile(statusFile, olderStatus.substr(0, olderStatus.size() / 2));

  auto& engine = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] {
    return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0") == "0" &&
           b.Status(cia)["received"]["success"]["id"] == 6;
  }, 90s)) << engine.Output();
  engine.Terminate();
  engine.WaitExit(10s);

  std::map<std::string, int> mirror, erp;
  for (const std::string& folio : b.Column(cia, "SELECT folio FROM movs")) ++mirror[folio];
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2")
      if (auto ev = ParseEventXML(call["args"][0].get<std::string>()); ev.ok()) ++erp[ev->Ref];
  std::map<std::string, std::string> setAside;
  for (const std::string& row : b.Column(cia, "SELECT CONCAT(id, '|', reason) FROM eventos_apartados WHERE side = 'remote'"))
    setAside[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
  for (const std::string& ref : refs) {
    EXPECT_EQ(mirror[ref], 1) << ref << " in the mirror";
    if (ref[0] != 'R') continue;
    EXPECT_LE(erp[ref], 1) << ref << " in the ERP";
    if (erp[ref] == 0) {
      EXPECT_EQ(setAside[ref.substr(1)], kResultadoIncierto) << ref << " missing from the ERP";
    }
  }
  EXPECT_EQ(b.Status(cia)["received"]["failure"]["id"], 0);
}

// An engine stopped during an ERP call leaves the call's intent without its
// completion. The next start sets that event aside, counted by `zurtsync
// status`, and goes on with the next; `zurtsync requeue` then hands it to
// the ERP once, when a person has found that the ERP does not have it.
TEST(EngineCrash, AnErpCallCutShortIsSetAsideAndRequeueHandsItToTheErp) {
  CloudProcess cloud;
  ServeSchemaWithMovements(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  auto* engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
      << engine->Output();
  engine->Kill();
  engine->WaitExit(10s);

  // The cloud is fresh: R1 and R2 get the ids 1 and 2. R1's MySQL step and
  // the intent of its ERP call committed; the engine died in the call.
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc("R1")), 201);
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc("R2")), 201);
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO movs (folio, importe) VALUES ('R1', 10)").ok());
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventos_progreso (side, mysql, erp_inicio, erp_fin, hecho) "
                             "VALUES ('remote', 1, 1, 0, 0)").ok());

  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return b.Status(cia)["received"]["success"]["id"] == 2; }, 60s)) << engine->Output();
  auto erpRefs = [&] {
    std::vector<std::string> refs;
    for (const auto& call : b.Journal(cia))
      if (call["method"] == "procesarEventoV2")
        if (auto ev = ParseEventXML(call["args"][0].get<std::string>()); ev.ok()) refs.push_back(ev->Ref);
    return refs;
  };
  EXPECT_EQ(erpRefs(), std::vector<std::string>{"R2"});
  EXPECT_EQ(b.Column(cia, "SELECT folio FROM movs ORDER BY folio"), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(b.Column(cia, "SELECT CONCAT(side, ' ', id, ' ', reason) FROM eventos_apartados"),
            std::vector<std::string>{std::string("remote 1 ") + kResultadoIncierto});
  EXPECT_EQ(test::Count(b.Log("services"), kResultadoIncierto), 1u);
  engine->Terminate();
  engine->WaitExit(10s);

  const test::Operator zurtsync(b);
  auto status = nlohmann::json::parse(zurtsync({"status", "--json"}).out, nullptr, false);
  ASSERT_TRUE(status.is_array() && status.size() == 1) << status.dump();
  EXPECT_EQ(status[0]["parked"], 1);

  test::Outcome requeued = zurtsync({"requeue", cia.name, "1"});
  EXPECT_EQ(requeued.code, 0) << requeued.err;
  EXPECT_EQ(erpRefs(), (std::vector<std::string>{"R2", "R1"}));
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM eventos_apartados"), "0");
  EXPECT_EQ(b.Column(cia, "SELECT folio FROM movs ORDER BY folio"), (std::vector<std::string>{"R1", "R2"}));
}

}  // namespace
}  // namespace zurt
