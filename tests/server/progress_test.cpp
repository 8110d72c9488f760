// Where a retried or restarted run takes up, with the progress recorded in
// `eventos_progreso`: a step that committed is never done again, and an ERP
// call whose end nobody saw is set aside instead of being repeated. The
// movements go to a table without a key, where applying one twice would
// leave two rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/parked_events.h"
#include "store/progress.h"
#include "store/status.h"
#include "server/engine_fixture.h"
#include "server/routines/routines.h"

namespace zurt {
namespace {

using test::EngineLocation;
using test::kKey;
using Calls = std::vector<std::string>;

using test::MovDoc;

struct MovLocation : EngineLocation {
  std::shared_ptr<test::RecordingPlugin> plugin = AddPlugin("p");
  MovLocation() {
    Exec("CREATE TABLE movs (folio varchar(10), importe decimal(10,2))");
    MapTables schema = TablesOf(loc->MySQL().MapTables);
    schema["movs"] = {{"folio", test::Col("varchar", 10)}, {"importe", test::Col("decimal", 10)}};
    loc->MySQL().MapTables = loc->Activex()->MapTables = std::make_shared<const MapTables>(std::move(schema));
    UseErpStandIn();
  }
  Progress Recorded(const char* side) {
    auto p = ReadProgress(*loc->MySQL().DB, side);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : Progress();
  }
  Calls HookCalls() {
    Calls out = pluginCalls->Get();
    pluginCalls->calls.clear();
    return out;
  }
  size_t ErpCalls(const std::string& ref) {
    Calls j = JournalMethods();
    return std::count(j.begin(), j.end(), "procesarEventoV2 MOV " + ref);
  }
};

TEST(EngineProgress, ALocalRetryAfterTheMySqlStepRunsOnlyThePostHooks) {
  MovLocation f;
  const int64_t a = f.Insert(MovDoc("A"));
  f.Insert(MovDoc("B"));
  f.plugin->failWith["PostEventoMySql"] = "ocupado";

  ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.Rows("SELECT folio FROM movs"), Calls{"A"});
  EXPECT_EQ(f.Queue(), (Calls{std::to_string(a) + "|0|0", std::to_string(a + 1) + "|0|0"}));
  EXPECT_EQ(f.Recorded(kParkedLocal).MySQL, a);
  EXPECT_EQ(f.HookCalls(), (Calls{"p PreEventoMySql local MOV", "p PostEventoMySql local MOV"}));

  f.plugin->failWith.clear();
  ProcessLocalEvents(kKey, f.registry);
  EXPECT_EQ(f.Rows("SELECT folio FROM movs ORDER BY folio"), (Calls{"A", "B"}));
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2 WHERE processed = 1"), "2");
  EXPECT_EQ(f.HookCalls(),
            (Calls{"p PostEventoMySql local MOV", "p PreEventoMySql local MOV", "p PostEventoMySql local MOV"}));
  EXPECT_EQ(f.Recorded(kParkedLocal).MySQL, a + 1);
}

TEST(EngineProgress, ARemoteRetryAfterTheErpCallAppliesNeitherSideAgain) {
  MovLocation f;
  f.cloud.Serve(21, MovDoc("A"));
  f.cloud.Serve(22, MovDoc("B"));
  f.plugin->failWith["PostEventoActivex"] = "ocupado";

  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.Rows("SELECT folio FROM movs"), Calls{"A"});
  EXPECT_EQ(f.ErpCalls("A"), 1u);
  Progress p = f.Recorded(kParkedRemote);
  EXPECT_EQ(std::vector<int64_t>({p.MySQL, p.ErpInicio, p.ErpFin, p.Hecho}), std::vector<int64_t>({21, 21, 21, 0}));
  f.HookCalls();

  f.plugin->failWith.clear();
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.Rows("SELECT folio FROM movs ORDER BY folio"), (Calls{"A", "B"}));
  EXPECT_EQ(f.ErpCalls("A"), 1u);
  EXPECT_EQ(f.ErpCalls("B"), 1u);
  Calls hooks = f.HookCalls();
  ASSERT_GE(hooks.size(), 2u);
  EXPECT_EQ(Calls(hooks.begin(), hooks.begin() + 2),
            (Calls{"p PostEventoMySql remoto MOV", "p PostEventoActivex remoto MOV"}));
  EXPECT_EQ(f.Recorded(kParkedRemote).Hecho, 22);
  EXPECT_EQ(f.loc->Qelvan()->LastID, "22");
}

TEST(EngineProgress, AnErpCallWhoseEndNobodySawIsSetAsideAndTheNextGoOn) {
  MovLocation f;
  f.cloud.Serve(21, MovDoc("A"));
  f.cloud.Serve(22, MovDoc("B"));
  // As an engine stopped during A's ERP call leaves it: A's MySQL step and
  // the intent committed, no completion.
  f.Exec("INSERT INTO movs VALUES ('A', 10)");
  ASSERT_TRUE(SaveProgress(*f.loc->MySQL().DB, kParkedRemote, Progress{21, 21, 0, 0}).ok());

  ProcesRemoteEvents(kKey, f.registry);
  ProcesRemoteEvents(kKey, f.registry);

  EXPECT_EQ(f.ErpCalls("A"), 0u);
  EXPECT_EQ(f.ErpCalls("B"), 1u);
  EXPECT_EQ(f.Rows("SELECT folio FROM movs ORDER BY folio"), (Calls{"A", "B"}));
  auto parked = FindParkedEvent(*f.loc->MySQL().DB, kParkedRemote, 21);
  ASSERT_TRUE(parked.ok() && *parked);
  EXPECT_EQ((*parked)->Reason, kResultadoIncierto);
  EXPECT_EQ((*parked)->XML, MovDoc("A"));
  EXPECT_FALSE((*parked)->Pending);
  EXPECT_EQ(test::Count(f.TodayLog("services"), kResultadoIncierto), 1u);
  EXPECT_EQ(f.loc->Qelvan()->LastID, "22");
  EXPECT_EQ(f.StatusFile()["received"]["success"]["id"], 22);
  EXPECT_EQ(f.StatusFile()["received"]["failure"]["id"], 0);
}

// A failed ERP call is known not to have applied: its intent is withdrawn,
// and the next run calls the ERP again without touching the mirror.
TEST(EngineProgress, AFailedErpCallIsCalledAgainAndTheMirrorIsLeftAlone) {
  MovLocation f;
  f.cloud.Serve(21, MovDoc("A"));
  test::WriteFile(f.dir.path() / "razad-answers.json", R"({"procesarEventoV2": "ERP ocupado"})");
  ProcesRemoteEvents(kKey, f.registry);
  Progress p = f.Recorded(kParkedRemote);
  EXPECT_EQ(std::vector<int64_t>({p.MySQL, p.ErpInicio, p.ErpFin}), std::vector<int64_t>({21, 0, 0}));

  std::filesystem::remove(f.dir.path() / "razad-answers.json");
  ProcesRemoteEvents(kKey, f.registry);
  EXPECT_EQ(f.ErpCalls("A"), 2u);
  EXPECT_EQ(f.Rows("SELECT folio FROM movs"), Calls{"A"});
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventos_apartados"), "0");
  EXPECT_EQ(f.loc->Qelvan()->LastID, "21");
}

}  // namespace
}  // namespace zurt
