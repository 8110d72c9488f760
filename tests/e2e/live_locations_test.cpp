// Locations edited while the workers run: one registered over the API is
// applied by the running engine without a restart, one removed stops in the
// engine too, one whose entry changes restarts, and the others keep running
// all along; one whose schema lacks the queue is refused with nothing made. `zurtsync status` and the metrics tell a
// configured location that does not run in both workers.
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "e2e/harness.h"
#include "platform/process.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
using test::Operator;
using test::Outcome;
namespace fs = std::filesystem;

// A branch the cloud knows beside the usual ones, with a location id of
// this test process (its name is a database name, and tests run in parallel).
test::TestBranch NewBranch() {
  return {"DDD040404DD4", "key-nueva", static_cast<int>(CurrentProcessId() % 1000000) * 10 + 7, "Nueva"};
}

std::string NameOf(const test::TestBranch& b) { return "ddd040404dd4_" + std::to_string(b.idubicacion); }

// The engine's last tick as its process record says.
std::string LastTick(const Branch& b) {
  auto rec =
      nlohmann::json::parse(test::ReadFile(b.Dir() / "status" / "procesos" / "zurtsync-eventos.json"), nullptr, false);
  return rec.is_object() && rec["last_tick"].is_string() ? rec["last_tick"].get<std::string>() : "";
}

// Waits until the engine has ticked `n` more times.
bool Ticks(const Branch& b, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string before = LastTick(b);
    if (!test::WaitFor([&] { return LastTick(b) != before; }, 30s)) return false;
  }
  return true;
}

TEST(LiveLocations, AddedRemovedAndChangedLocationsFollowTheConfigurationWithoutARestart) {
  const test::TestBranch added = NewBranch();
  std::vector<test::TestBranch> known = test::kBranches;
  known.push_back(added);
  CloudProcess cloud(test::CloudOptions{
      .branches = known, .customSchema = test::ReadFile(test::SourceDir() / "schemas" / "esquemazurt.json")});
  Branch b;
  // Copies: the branch's list grows.
  const CiaSpec matriz = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  const CiaSpec norte = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-norte"});
  const int port = test::FreePort();
  b.WriteConfig(std::to_string(port));
  // The location registered below makes its own database.
  struct Drop {
    std::string name;
    ~Drop() { (void)test::TempDatabase::OpenServer()->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name)); }
  } drop{NameOf(added)};
  const CiaSpec addedSpec{.name = NameOf(added)};
  const Operator zurtsync(b);

  b.StartHttp(port);
  ASSERT_FALSE(HasFailure());
  httplib::Client api("127.0.0.1", port);
  auto& engine = b.StartEngine();
  const int enginePid = engine.Pid();
  // Both workers run both locations once the engine has ticked.
  ASSERT_TRUE(test::WaitFor([&] { return zurtsync({"status"}).code == 0; }, 60s)) << zurtsync({"status"}).out;

  auto post = [&](const std::string& key, const std::string& xml) {
    auto res = api.Post("/tolvane/v1/events", {{"X_ApiKey", key}}, xml, "application/xml");
    return res ? res->status : 0;
  };
  auto applied = [&](const CiaSpec& cia, int numcli) {
    return b.Value(cia, "SELECT COUNT(*) FROM clientes WHERE numcli = '" + std::to_string(numcli) + "'") == "1";
  };

  // 1. Registered over the API: its first event is applied within 30 s.
  const fs::path dir = b.Dir() / "dbf" / "nueva";
  fs::create_directories(dir);
  const nlohmann::json request = {
      {"RFC", added.rfc}, {"DirDbf", dir.string()}, {"apikey", added.apikey}, {"apihost", test::CloudHost(cloud)}};
  auto created = api.Post("/tolvane/v1/locations", request.dump(), "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const auto postedAt = std::chrono::steady_clock::now();
  ASSERT_EQ(post(added.apikey, test::ClienteDoc(101, "NUEVA")), 201);
  ASSERT_TRUE(test::WaitFor([&] { return applied(addedSpec, 101); }, 30s)) << engine.Output() << b.Log("error");
  EXPECT_LT(std::chrono::steady_clock::now() - postedAt, 30s);
  EXPECT_EQ(test::Count(b.Log("services"), "[" + addedSpec.name + "] Ubicacion iniciada sin reiniciar el servicio"), 1u)
      << b.Log("services");
  // It reached the cloud too, and status counts it as running everywhere.
  ASSERT_TRUE(test::WaitFor([&] { return test::CloudEventsFor(cloud, "key-sur").size() == 1; }, 30s));
  ASSERT_TRUE(test::WaitFor([&] { return zurtsync({"status"}).code == 0; }, 30s)) << zurtsync({"status"}).out;

  // 2. Removed over the API: the engine stops it. A row put straight into
  // its queue stays unapplied through two ticks, while the others apply.
  auto removed = api.Delete("/tolvane/v1/locations/key-norte");
  ASSERT_TRUE(removed && removed->status == 200);
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return b.Log("services").find("[" + norte.name + "] Ya no esta en la configuracion: la ubicacion se detiene") !=
               std::string::npos;
      },
      30s))
      << b.Log("services");
  ASSERT_TRUE(b.Db(norte).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(201, "HUERFANO")}).ok());
  ASSERT_EQ(post("key-matriz", test::ClienteDoc(202, "MATRIZ")), 201);
  ASSERT_TRUE(Ticks(b, 2));
  ASSERT_TRUE(test::WaitFor([&] { return applied(matriz, 202); }, 30s));
  EXPECT_FALSE(applied(norte, 201));
  EXPECT_EQ(b.Value(norte, "SELECT processed FROM eventosv2 WHERE xml LIKE '%HUERFANO%'"), "0");

  // 3. Changed by hand (another DBF folder): it restarts on the new folder,
  // which the ERP stand-in's journal shows; the others do not restart.
  const fs::path moved = b.Dir() / "dbf" / "matriz-movida";
  fs::create_directories(moved);
  auto config = nlohmann::ordered_json::parse(test::ReadFile(b.Dir() / "config.json"));
  for (auto& entry : config["cias"])
    if (entry["apikey"] == "key-matriz") entry["dirdbf"] = moved.string();
  test::WriteFile(b.Dir() / "config.json", config.dump(2));
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(moved / "razad-journal.jsonl"); }, 30s)) << b.Log("services");
  const std::string services = b.Log("services");
  EXPECT_EQ(test::Count(services, "[" + matriz.name + "] Su configuracion cambio: la ubicacion se reinicia"), 1u);
  EXPECT_EQ(test::Count(services, "[" + matriz.name + "] Ubicacion iniciada sin reiniciar el servicio"), 1u);
  EXPECT_EQ(services.find("[" + addedSpec.name + "] Su configuracion cambio"), std::string::npos) << services;
  ASSERT_EQ(post("key-matriz", test::ClienteDoc(203, "MATRIZ")), 201);
  ASSERT_EQ(post(added.apikey, test::ClienteDoc(102, "NUEVA")), 201);
  EXPECT_TRUE(test::WaitFor([&] { return applied(matriz, 203) && applied(addedSpec, 102); }, 30s));

  // 4. A location without a schema for its mirror (no download host, no
  // base schema installed beside the programs, a custom schema with no
  // table) is refused at registration, and nothing is made.
  test::TestBranch bare = added;
  bare.rfc = "EEE050505EE5";
  bare.apikey = "key-sin-cola";
  CloudProcess plain(test::CloudOptions{.branches = {bare}, .customSchema = R"({"tablas": []})"});
  const std::string bareName = "eee050505ee5_" + std::to_string(bare.idubicacion);
  const std::string configBefore = test::ReadFile(b.Dir() / "config.json");
  const nlohmann::json bareRequest = {
      {"RFC", bare.rfc}, {"DirDbf", dir.string()}, {"apikey", bare.apikey}, {"apihost", test::CloudHost(plain)}};
  auto refused = api.Post("/tolvane/v1/locations", bareRequest.dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(nlohmann::json::parse(refused->body)["error"], NoSchemaText(bareName)) << b.Log("error");
  EXPECT_EQ(test::ReadFile(b.Dir() / "config.json"), configBefore);
  auto schemata = test::TempDatabase::OpenServer()->Query(
      "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {bareName});
  ASSERT_TRUE(schemata.ok());
  EXPECT_EQ((*schemata)[0][0], "0");
  EXPECT_FALSE(fs::exists(b.Dir() / "status" / (bareName + ".json")));

  // One engine process throughout, started once.
  EXPECT_TRUE(engine.Running());
  EXPECT_EQ(engine.Pid(), enginePid);
  EXPECT_EQ(test::Count(b.Log("services"), "Servicio Arrancado"), 1u);
}

}  // namespace
}  // namespace zurt
