// The engine stopped where it hurts, and what the books show afterwards:
// - killed with SIGKILL while a plug-in holds each step of an event (the Pre
//   hooks, the Post hooks after the MySQL step and after the ERP call) or
//   while the ERP stand-in holds the ERP call itself, started again each
//   time, several times in one run, with the status file found missing, cut
//   in half or older at a start;
// - a power cut: the engine and a MariaDB of the test's own killed together
//   mid-stream, MariaDB started again on its data, the status file older,
//   missing or torn;
// - at the hub, killed inside the transaction of a movement and the balance
//   it derives, and after its commit;
// - an event whose second action fails, taken again on the engine's ticks.
// Every event's rows are in the mirror exactly once, the ERP stand-in's
// journal has every remote event at most once, and a remote event missing
// from it, or whose call was cut short, is set aside with the
// uncertain-outcome reason. The movements go to a table without a key,
// where an event applied twice leaves two rows.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "e2e/harness.h"
#include "support/private_mariadb.h"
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
                              {"columns",
                               {{{"field", "folio"}, {"type", "varchar"}, {"len", 10}},
                                {{"field", "importe"}, {"type", "decimal"}, {"len", 10}, {"dec", 2}}}},
                              {"indexes", nlohmann::json::array()}});
  test::WriteFile(cloud.dir() / "custom.json", schema.dump());
  cloud.Restart();
}

// What a run left behind, counted by reference: rows in the mirror's `movs`,
// calls of procesarEventoV2 in the ERP stand-in's journal, and the remote
// events set aside (by cloud id) with their reasons.
struct Tally {
  std::map<std::string, int> mirror, erp;
  std::map<std::string, std::string> setAside;
};

Tally TallyOf(Branch& b, const CiaSpec& cia) {
  Tally t;
  for (const std::string& folio : b.Column(cia, "SELECT folio FROM movs")) ++t.mirror[folio];
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2")
      if (auto ev = ParseEventXML(call["args"][0].get<std::string>()); ev.ok()) ++t.erp[ev->Ref];
  for (const std::string& row :
       b.Column(cia, "SELECT CONCAT(id, '|', reason) FROM eventos_apartados WHERE side = 'remote'"))
    t.setAside[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
  return t;
}

// Every event once in the mirror; every remote event Rn (cloud id n) at most
// once in the ERP, and set aside as uncertain when the ERP lacks it.
void ExpectEachOnce(const Tally& t, const std::vector<std::string>& refs) {
  for (const std::string& ref : refs) {
    EXPECT_EQ(t.mirror.count(ref) ? t.mirror.at(ref) : 0, 1) << ref << " in the mirror";
    if (ref[0] != 'R') continue;
    const int calls = t.erp.count(ref) ? t.erp.at(ref) : 0;
    EXPECT_LE(calls, 1) << ref << " in the ERP";
    if (calls == 0) {
      auto it = t.setAside.find(ref.substr(1));
      EXPECT_TRUE(it != t.setAside.end() && it->second == kResultadoIncierto) << ref << " missing from the ERP";
    }
  }
}

// The plug-in that holds hooks (tests/plugin-interface/programs/fake_plugin.cpp), copied into the branch.
std::string HoldingPlugin(const Branch& b) {
  const fs::path plugin = b.Dir() / "retenedor";
  fs::copy_file(test::BinDir().parent_path() / "tests" / "plugin-programs" / "fake_plugin", plugin);
  return plugin.string();
}

// The first half of a status document, as a write cut short leaves it. The
// file is kept padded with blanks, so the half is taken of the document.
std::string Torn(std::string status) {
  while (!status.empty() && std::isspace(static_cast<unsigned char>(status.back()))) status.pop_back();
  return status.substr(0, status.size() / 2);
}

// Lines in `file`, 0 when it is absent.
size_t LinesIn(const fs::path& file) { return fs::exists(file) ? test::Count(test::ReadFile(file), "\n") : 0; }

TEST(EngineCrash, KillsWhileEachStepIsHeldApplyEveryEventOnceAndCallTheErpAtMostOnce) {
  CloudProcess cloud;
  ServeSchemaWithMovements(cloud);
  Branch b;
  const CiaSpec& cia =
      b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz", .plugins = {HoldingPlugin(b)}});
  b.WriteConfig();
  const fs::path dbf = cia.dirDBF;

  std::vector<std::string> refs;
  for (int i = 1; i <= 6; ++i) {
    refs.push_back("R" + std::to_string(i));
    ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc(refs.back())), 201);
  }
  // Each start holds one step of each side, through the plug-in's hooks or
  // inside the ERP call itself (the stand-in's "hold"); the engine is killed
  // once both are held.
  struct Hold {
    std::string hooks, erpCall;
  };
  const std::vector<Hold> holds = {{"PreEventoMySql L2\nPreEventoActivex R2\n", ""},
                                   {"PostEventoMySql L3\nPostEventoMySql R3\n", ""},
                                   {"PostEventoMySql L5\nPostEventoActivex R4\n", ""},
                                   {"PostEventoMySql L6\n", "ref=\"R5\""}};
  // A power cut can leave the status file missing, cut short or an older
  // copy: the starts meet each, and none of them may replay anything.
  const fs::path statusFile = b.Dir() / "status" / (cia.name + ".json");
  std::string olderStatus;
  bool queued = false;
  for (size_t i = 0; i < holds.size(); ++i) {
    const Hold& hold = holds[i];
    SCOPED_TRACE(hold.hooks + hold.erpCall);
    if (i == 1) olderStatus = test::ReadFile(statusFile);
    if (i == 2) fs::remove(statusFile);
    test::WriteFile(dbf / "hold", hold.hooks);
    if (!hold.erpCall.empty())
      test::WriteFile(dbf / "razad-answers.json",
                      nlohmann::json{{"hold", {{"procesarEventoV2", hold.erpCall}}}}.dump());
    auto& engine = b.StartEngine();
    ASSERT_FALSE(HasFailure());
    if (!queued) {  // the location's tables exist once the engine has started it
      for (int n = 1; n <= 6; ++n) {
        refs.push_back("L" + std::to_string(n));
        ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {MovDoc(refs.back())}).ok());
      }
      queued = true;
    }
    const size_t hooksHeld = test::Count(hold.hooks, "\n"), callsHeld = hold.erpCall.empty() ? 0 : 1;
    ASSERT_TRUE(test::WaitFor(
        [&] { return LinesIn(dbf / "held") == hooksHeld && LinesIn(dbf / "razad-held") == callsHeld; }, 60s))
        << engine.Output();
    engine.Kill();
    EXPECT_EQ(engine.WaitExit(10s), 128 + 9);
    fs::remove(dbf / "held");
    fs::remove(dbf / "razad-held");
    fs::remove(dbf / "razad-answers.json");
  }
  fs::remove(dbf / "hold");
  test::WriteFile(statusFile, Torn(olderStatus));

  auto& engine = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0") == "0" &&
               b.Status(cia)["received"]["success"]["id"] == 6;
      },
      90s))
      << engine.Output();
  engine.Terminate();
  engine.WaitExit(10s);

  const Tally t = TallyOf(b, cia);
  ExpectEachOnce(t, refs);
  // The call cut short reached the ERP once and is never made again on its own.
  EXPECT_EQ(t.erp.count("R5") ? t.erp.at("R5") : 0, 1);
  EXPECT_EQ(t.setAside.count("5") ? t.setAside.at("5") : "", kResultadoIncierto);
  EXPECT_EQ(b.Status(cia)["received"]["failure"]["id"], 0);
}

// A power cut: the engine and its MariaDB stop at the same instant while
// events flow on both sides; MariaDB recovers its own data directory at the
// next start (commits durable at each transaction, the server's default);
// the status file is found as the cut can leave it. The plug-in holds a
// late event of each side only so that the stream cannot have ended before
// the cut; the cut comes as soon as a third of the events are in.
// The parameter: how the status file is found after the cut.
class PowerCut : public ::testing::TestWithParam<std::string> {};

TEST_P(PowerCut, NothingIsAppliedTwiceAndNothingIsLost) {
  constexpr int kEach = 60;
  test::PrivateMariaDB mariadb;
  ASSERT_FALSE(::testing::Test::HasFailure());
  CloudProcess cloud;
  ServeSchemaWithMovements(cloud);
  Branch b(mariadb.Server());
  const CiaSpec& cia =
      b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz", .plugins = {HoldingPlugin(b)}});
  b.WriteConfig();
  const fs::path dbf = cia.dirDBF, statusFile = b.Dir() / "status" / (cia.name + ".json");

  std::vector<std::string> refs;
  for (int i = 1; i <= kEach; ++i) {
    refs.push_back("R" + std::to_string(i));
    ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc(refs.back())), 201);
  }
  test::WriteFile(dbf / "hold", "PostEventoMySql L50\nPostEventoActivex R50\n");
  auto* engine = &b.StartEngine();
  ASSERT_FALSE(HasFailure());
  for (int i = 1; i <= kEach; ++i) {
    refs.push_back("L" + std::to_string(i));
    ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {MovDoc(refs.back())}).ok());
  }
  auto applied = [&] { return std::atoi(b.Value(cia, "SELECT COUNT(*) FROM movs").c_str()); };
  std::string olderStatus;
  ASSERT_TRUE(test::WaitFor(
      [&] {
        if (olderStatus.empty() && b.Status(cia)["received"]["success"]["id"] > 0)
          olderStatus = test::ReadFile(statusFile);
        return !olderStatus.empty() && applied() >= 2 * kEach / 3;
      },
      120s))
      << engine->Output();
  engine->Kill();
  mariadb.Kill();
  engine->WaitExit(10s);

  if (GetParam() == "Older") test::WriteFile(statusFile, olderStatus);
  if (GetParam() == "Removed") fs::remove(statusFile);
  if (GetParam() == "Torn") test::WriteFile(statusFile, Torn(test::ReadFile(statusFile)));
  fs::remove(dbf / "hold");
  mariadb.Start();
  ASSERT_FALSE(::testing::Test::HasFailure());
  engine = &b.Start("zurtsync-eventos");
  auto sentRefs = [&] {
    std::map<std::string, int> sent;
    for (const std::string& doc : test::CloudEventsFor(cloud, "key-norte"))
      if (auto ev = ParseEventXML(doc); ev.ok()) ++sent[ev->Ref];
    return sent;
  };
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0") == "0" &&
               b.Status(cia)["received"]["success"]["id"] == kEach && sentRefs().size() == size_t(kEach);
      },
      180s))
      << engine->Output();
  engine->Terminate();
  engine->WaitExit(10s);

  ExpectEachOnce(TallyOf(b, cia), refs);
  // Sending is at-least-once: every local event reached the cloud.
  const std::map<std::string, int> sent = sentRefs();
  for (int i = 1; i <= kEach; ++i) EXPECT_TRUE(sent.count("L" + std::to_string(i))) << "L" << i << " never sent";
  EXPECT_EQ(b.Status(cia)["received"]["failure"]["id"], 0);
}

INSTANTIATE_TEST_SUITE_P(StatusFile, PowerCut, ::testing::Values("Older", "Removed", "Torn"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A receivable of customer 00001 written by an event of type MOVCXC: at the
// hub its balance is derived and stored as an ACTSDOCLI event for the branches.
std::string ReceivableDoc(const std::string& ref, const std::string& key, const std::string& importe) {
  return "<event dev=\"CAJA1\" usr=\"5\" time=\"20240307140509\" loc=\"1\" ref=\"" + ref +
         "\" type=\"MOVCXC\" src=\"erp\" version=\"2\"><action cmd=\"write\" tbl=\"cxc\"><dbf fld=\"KEYCXC\" val=\"" +
         key + "\"></dbf><keys keycxc=\"" + key + "\"></keys><flds numcli=\"00001\" importe=\"" + importe +
         "\" divisa=\"P\" tc=\"1\" ca=\"0\"></flds></action></event>";
}

// The saldo="..." figures of the documents, in their order.
std::vector<std::string> Balances(const std::vector<std::string>& docs) {
  std::vector<std::string> out;
  for (const std::string& doc : docs) {
    const size_t at = doc.find("saldo=\"");
    if (at != std::string::npos) out.push_back(doc.substr(at + 7, doc.find('"', at + 7) - at - 7));
  }
  return out;
}

// At the hub a movement, the balance it derives and the derived event stored
// for the branches commit together. Killed while the derived balance is
// being handed to the ERP (inside that transaction), then while a Post hook
// of the next movement runs (after its commit): each movement is in once,
// each derived event stored once, and the balance is the sum of the three.
// The ERP may get a derived balance again after the first kill; it is the
// same figure, and the last figure it gets is the final one.
TEST(EngineCrash, AtTheHubAMovementAndItsBalanceAreKeptOrLostTogether) {
  CloudProcess cloud;
  ServeSchemaWithMovements(cloud);
  Branch b;
  const CiaSpec& cia =
      b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz", .plugins = {HoldingPlugin(b)}, .hub = true});
  b.WriteConfig();
  const fs::path dbf = cia.dirDBF;

  // A start drops the rows already sent: what the queue held is gathered
  // by id whenever the engine is down, and at the end.
  std::map<int, std::string> stored;
  auto gather = [&] {
    for (const std::string& row : b.Column(cia, "SELECT CONCAT(id, '|', xml) FROM eventosv2"))
      stored[std::stoi(row.substr(0, row.find('|')))] = row.substr(row.find('|') + 1);
  };
  auto derived = [&] {
    std::vector<std::string> docs;
    for (const auto& [id, xml] : stored)
      if (xml.find("ACTSDOCLI") != std::string::npos) docs.push_back(xml);
    return Balances(docs);
  };

  test::WriteFile(dbf / "razad-answers.json", R"({"hold": {"procesarEventoV2": "ACTSDOCLI"}})");
  auto* engine = &b.StartEngine();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO clientes (numcli, saldo) VALUES ('00001', 0)").ok());
  const std::vector<std::pair<std::string, std::string>> movements = {{"K1", "10"}, {"K2", "20"}, {"K3", "30"}};
  for (const auto& [key, importe] : movements)
    ASSERT_TRUE(b.Db(cia)
                    .Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {ReceivableDoc("M" + key.substr(1), key, importe)})
                    .ok());
  ASSERT_TRUE(test::WaitFor([&] { return LinesIn(dbf / "razad-held") == 1; }, 60s)) << engine->Output();
  engine->Kill();
  engine->WaitExit(10s);
  gather();
  fs::remove(dbf / "razad-answers.json");

  test::WriteFile(dbf / "hold", "PostEventoMySql M2\n");
  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return LinesIn(dbf / "held") == 1; }, 60s)) << engine->Output();
  engine->Kill();
  engine->WaitExit(10s);
  gather();
  fs::remove(dbf / "hold");

  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor(
      [&] {
        gather();
        return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0") == "0" && derived().size() >= 3;
      },
      90s))
      << engine->Output();
  engine->Terminate();
  engine->WaitExit(10s);
  gather();

  EXPECT_EQ(b.Column(cia, "SELECT keycxc FROM cxc ORDER BY keycxc"), (std::vector<std::string>{"K1", "K2", "K3"}));
  EXPECT_EQ(b.Value(cia, "SELECT saldo FROM clientes WHERE numcli = '00001'"), "60.00");
  EXPECT_EQ(derived(), (std::vector<std::string>{"10.00", "30.00", "60.00"}));
  std::vector<std::string> handed;
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2") handed.push_back(call["args"][0].get<std::string>());
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(Balances(handed).back(), "60.00");
}

// An event whose second action fails leaves nothing of its first while it
// fails, however often the engine takes it again, and is applied once when
// the cause is gone (here: the second action's table made again).
TEST(EngineRetry, AnEventWhoseSecondActionFailsIsAppliedOnceWhenItsTableIsBack) {
  CloudProcess cloud;
  ServeSchemaWithMovements(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  auto& engine = b.StartEngine();
  ASSERT_FALSE(HasFailure());
  auto created = b.Db(cia).Query("SHOW CREATE TABLE clientes", {});
  ASSERT_TRUE(created.ok() && !created->empty() && created->front().size() == 2 && created->front()[1]);
  const std::string createClientes = *created->front()[1];
  ASSERT_TRUE(b.Db(cia).Exec("DROP TABLE clientes").ok());
  const std::string doc =
      "<event dev=\"CAJA1\" usr=\"5\" time=\"20240307140509\" loc=\"1\" ref=\"D1\" type=\"ALTACLI\" src=\"erp\" "
      "version=\"2\"><action cmd=\"write\" tbl=\"movs\"><flds folio=\"D1\" importe=\"10\"></flds></action>"
      "<action cmd=\"write\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"7\"></dbf><keys numcli=\"7\"></keys>"
      "<flds nombre=\"D1\"></flds></action></event>";
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {doc}).ok());

  // Taken at least twice (a retry on a later tick), and nothing of it kept.
  ASSERT_TRUE(test::WaitFor([&] { return test::Count(b.Log("error"), "clientes' doesn't exist") >= 2; }, 90s))
      << engine.Output();
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM movs"), "0");

  ASSERT_TRUE(b.Db(cia).Exec(createClientes).ok());
  ASSERT_TRUE(
      test::WaitFor([&] { return b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0") == "0"; }, 60s))
      << engine.Output();
  EXPECT_EQ(b.Column(cia, "SELECT folio FROM movs"), std::vector<std::string>{"D1"});
  EXPECT_EQ(b.Column(cia, "SELECT nombre FROM clientes WHERE numcli = '7'"), std::vector<std::string>{"D1"});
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
  auto* engine = &b.StartEngine();
  ASSERT_FALSE(HasFailure());
  engine->Kill();
  engine->WaitExit(10s);

  // The cloud is fresh: R1 and R2 get the ids 1 and 2. R1's MySQL step and
  // the intent of its ERP call committed; the engine died in the call.
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc("R1")), 201);
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovDoc("R2")), 201);
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO movs (folio, importe) VALUES ('R1', 10)").ok());
  ASSERT_TRUE(b.Db(cia)
                  .Exec("INSERT INTO eventos_progreso (side, mysql, erp_inicio, erp_fin, hecho) "
                        "VALUES ('remote', 1, 1, 0, 0)")
                  .ok());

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
