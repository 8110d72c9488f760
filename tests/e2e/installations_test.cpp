// Two installations (two folders) on one MariaDB, with their real workers.
// The second one's configuration was copied by hand from the first one's
// folder, so it names the first one's location beside its own: that
// location stays with its owner, the second installation's workers start
// without it and keep serving their own, and the operator's commands that
// write (park, requeue, seed) refuse it and change nothing there.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>

#include "e2e/harness.h"
#include "store/database_owner.h"
#include "store/parked_events.h"
#include "support/run_program.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
using test::Operator;
using test::Outcome;
namespace fs = std::filesystem;

constexpr int kSigterm = 15;

bool Started(const Branch& b) { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }

std::string InstallationID(const Branch& b) {
  std::string id = test::ReadFile(b.Dir() / "instalacion.id");
  if (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

// The engine started once and stopped: the branch's locations have their
// tables and this installation as their owner.
void StartOnce(Branch& b) {
  auto& engine = b.StartEngine();
  engine.Terminate();
  ASSERT_EQ(engine.WaitExit(10s), 128 + kSigterm);
}

// Copies `from`'s first location entry, as config.json has it, into `to`'s
// config.json: ahead of its own entries, or after them.
void CopyFirstLocation(const Branch& from, const Branch& to, bool ahead) {
  auto config = nlohmann::ordered_json::parse(test::ReadFile(to.Dir() / "config.json"));
  const auto copied = nlohmann::ordered_json::parse(test::ReadFile(from.Dir() / "config.json"))["cias"][0];
  config["cias"].insert(ahead ? config["cias"].begin() : config["cias"].end(), copied);
  test::WriteFile(to.Dir() / "config.json", config.dump(2));
}

// The first installation, its location started once (so it owns the
// database) and stopped, and the cloud both installations use.
class Installations : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ServeFullSchema(cloud);
    owned = &first.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
    first.WriteConfig();
    StartOnce(first);
  }
  CloudProcess cloud;
  Branch first;
  const CiaSpec* owned = nullptr;
};

TEST_F(Installations, AConfigurationCopiedFromAnotherInstallationStartsOnlyItsOwnLocations) {
  const CiaSpec& matriz = *owned;
  // Its ERP queues one event while its workers are stopped.
  ASSERT_TRUE(first.Db(matriz).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(1, "AJENO")}).ok());

  // The second installation: its own location, and ahead of it the first
  // one's entry, copied from that folder's config.json.
  Branch second;
  const CiaSpec& norte = second.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-norte"});
  const int port = test::FreePort();
  second.WriteConfig(std::to_string(port));
  CopyFirstLocation(first, second, true);

  // Both workers start at once: a refused location is not retried, which
  // would take a minute and then end the worker.
  const auto startedAt = std::chrono::steady_clock::now();
  auto& http = second.Start("zurtsync-http");
  auto& engine = second.Start("zurtsync-eventos");
  httplib::Client api("127.0.0.1", port);
  ASSERT_TRUE(test::WaitFor(
      [&] {
        auto r = api.Get("/tolvane/v1/hello");
        return r && r->status == 200;
      },
      45s))
      << http.Output();
  ASSERT_TRUE(test::WaitFor([&] { return Started(second); }, 45s)) << engine.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - startedAt, 45s);

  // One line from each worker, naming both installations.
  ASSERT_NE(InstallationID(first), InstallationID(second));
  const std::string refused = "La base de datos " + matriz.name + " pertenece a la instalacion " +
                              InstallationID(first) + "; esta instalacion es " + InstallationID(second) +
                              ": la ubicacion no se inicia";
  EXPECT_EQ(test::Count(second.Log("error"), refused), 2u) << second.Log("error");

  // The HTTP worker serves its own location only.
  auto listed = api.Get("/tolvane/v1/locations");
  ASSERT_TRUE(listed);
  const auto rows = nlohmann::json::parse(listed->body);
  EXPECT_EQ(rows["total"], 1) << listed->body;
  EXPECT_EQ(rows["rows"][0]["name"], norte.name);
  auto foreign =
      api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(2, "PERDIDO"), "application/xml");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 400);
  EXPECT_EQ(nlohmann::json::parse(foreign->body)["msg"], "Ubicacion no existe");
  auto own =
      api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-norte"}}, test::ClienteDoc(3, "PROPIO"), "application/xml");
  ASSERT_TRUE(own);
  ASSERT_EQ(own->status, 201) << own->body;

  // The engine applies and sends its own location's event; by then it has
  // been through its runs more than once, and the other queue is as it was.
  ASSERT_TRUE(
      test::WaitFor([&] { return second.Value(norte, "SELECT CONCAT(processed, sent) FROM eventosv2") == "11"; }, 60s))
      << engine.Output();
  EXPECT_EQ(first.Column(matriz, "SELECT CONCAT(xml LIKE '%AJENO%', processed, sent) FROM eventosv2"),
            std::vector<std::string>{"100"});
  EXPECT_EQ(first.Value(matriz, "SELECT COUNT(*) FROM clientes"), "0");
  std::vector<std::string> atSur = test::CloudEventsFor(cloud, "key-sur");
  ASSERT_EQ(atSur.size(), 1u);
  EXPECT_NE(atSur[0].find("PROPIO"), std::string::npos);
  EXPECT_FALSE(fs::exists(second.Dir() / "status" / (matriz.name + ".json")));
  EXPECT_EQ(first.Value(matriz, "SELECT instalacion FROM eventos_instalacion"), InstallationID(first));
  EXPECT_TRUE(http.Running());
  EXPECT_TRUE(engine.Running());

  // The location that never started is not passed over: status says so and
  // exits 3, and the metrics carry it as down in both workers.
  const Operator zurtsync(second);
  Outcome status = zurtsync({"status"});
  EXPECT_EQ(status.code, 3) << status.out << status.err;
  EXPECT_NE(status.out.find("Ubicacion " + matriz.name + "  [NO CORRE]"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("NO CORRE en zurtsync-http y zurtsync-eventos"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Ubicacion " + norte.name + "\n"), std::string::npos) << status.out;
  auto json = nlohmann::json::parse(zurtsync({"status", "--json"}).out, nullptr, false);
  ASSERT_TRUE(json.is_array() && json.size() == 2) << json.dump();
  EXPECT_EQ(json[0]["running"], (nlohmann::json{{"http", false}, {"eventos", false}}));
  EXPECT_EQ(json[1]["running"], (nlohmann::json{{"http", true}, {"eventos", true}}));
  auto metrics = api.Get("/tolvane/v1/metrics");
  ASSERT_TRUE(metrics && metrics->status == 200);
  for (const auto& [name, up] : {std::pair{matriz.name, 0}, {norte.name, 1}}) {
    for (const char* worker : {"zurtsync-http", "zurtsync-eventos"}) {
      const std::string series = "zurtsync_location_up{location=\"" + name + "\",worker=\"" + worker + "\"} ";
      EXPECT_NE(metrics->body.find(series + std::to_string(up) + "\n"), std::string::npos) << series << metrics->body;
    }
  }
}

// Every table of the location's database with its checksum: what any write
// of a command (a parked row, a queued one, the mirror, the seed's own
// tables) would change.
std::string Snapshot(Branch& b, const CiaSpec& cia) {
  std::string out;
  for (const std::string& table : b.Column(cia,
                                           "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                           "TABLE_SCHEMA = DATABASE() ORDER BY TABLE_NAME")) {
    Result<std::vector<SqlRow>> sum = b.Db(cia).Query("CHECKSUM TABLE " + QuoteIdent(table));
    out += table + "=" + (sum.ok() && !sum->empty() ? sum->front()[1].value_or("NULL") : "?") + "\n";
  }
  return out;
}

// A location ready for each command that writes: events 1 to 3 queued, 1
// parked (for requeue), 2 blocking the local side in the status file that
// `statusDir` holds (for park), the ERP's DBF files (for seed).
void ReadyForCommands(Branch& b, const CiaSpec& cia, const fs::path& statusDir) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(i, "EV")}).ok());
  ASSERT_TRUE(ParkLocalEvent(b.Db(cia), 1, 0, "MYSQL: prueba", "prueba").ok());
  auto status = nlohmann::json::parse(test::ReadFile(b.Dir() / "status" / (cia.name + ".json")));
  status["sent"]["failure"] = {{"id", 2}, {"datetime", "2026-01-02T10:00:00-06:00"}, {"description", "MYSQL: prueba"}};
  fs::create_directories(statusDir);
  test::WriteFile(statusDir / (cia.name + ".json"), status.dump(2));
  const std::string cmd = "/usr/bin/python3 " ZURT_SOURCE_DIR "/tests/dbf/fixtures.py '" + cia.dirDBF + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(Installations, CommandsThatWriteRefuseALocationOfAnotherInstallation) {
  const CiaSpec& matriz = *owned;
  // The second installation starts its own location once too, then its
  // configuration gets the first one's entry, copied from that folder.
  Branch second;
  const CiaSpec& norte = second.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-norte"});
  second.WriteConfig();
  const Operator zurtsync(second);

  // Before its workers ever start, the second installation has no id and
  // its commands do not make one.
  EXPECT_EQ(zurtsync({"parked"}).code, 0);
  EXPECT_FALSE(fs::exists(second.Dir() / "instalacion.id"));

  StartOnce(second);
  CopyFirstLocation(first, second, false);
  // The other location's status file comes along, so that without the
  // owner's check park would find its blocking event.
  ReadyForCommands(first, matriz, second.Dir() / "status");
  ReadyForCommands(second, norte, second.Dir() / "status");

  const std::string refused =
      ForeignDatabaseText(matriz.name, InstallationID(first), InstallationID(second)) + ": el comando no hace nada";
  const std::string before = Snapshot(first, matriz);
  struct Case {
    std::vector<std::string> args;  // the location's name follows the verb
    std::string done;               // what the command says on its own location
  };
  const std::vector<Case> cases = {
      {{"park", "local", "2", "--reason", "copiada"}, "Evento local 2 de " + norte.name + " apartado"},
      {{"requeue", "1"}, "Evento local apartado 1 devuelto a la cola como 4"},
      {{"seed", "--tables", "clientes"}, "Carga de " + norte.name + " terminada: 1 tabla, "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, matriz.name);
    Outcome foreign = zurtsync(args);
    EXPECT_EQ(foreign.code, 1) << c.args[0] << ": " << foreign.out;
    EXPECT_EQ(foreign.err, "zurtsync " + c.args[0] + ": " + refused + "\n");
    EXPECT_EQ(Snapshot(first, matriz), before) << c.args[0];

    args[1] = norte.name;
    Outcome own = zurtsync(args);
    EXPECT_EQ(own.code, 0) << c.args[0] << ": " << own.err;
    EXPECT_NE(own.out.find(c.done), std::string::npos) << own.out;
  }
  EXPECT_EQ(second.Value(norte, "SELECT GROUP_CONCAT(id ORDER BY id) FROM eventosv2"), "3,4");
  EXPECT_EQ(second.Value(norte, "SELECT GROUP_CONCAT(id) FROM eventos_apartados"), "2");
  EXPECT_NE(second.Value(norte, "SELECT COUNT(*) FROM clientes"), "0");
  EXPECT_EQ(first.Value(matriz, "SELECT COUNT(*) FROM clientes"), "0");

  // status reads both, and says whose the other one is.
  Outcome status = zurtsync({"status", "--json"});
  const auto states = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(states.is_array() && states.size() == 2) << status.out << status.err;
  EXPECT_EQ(states[0]["other_installation"], nullptr);
  EXPECT_EQ(states[1]["name"], matriz.name);
  EXPECT_EQ(states[1]["other_installation"], InstallationID(first));
  EXPECT_EQ(states[1]["queued"], 2);
  EXPECT_NE(zurtsync({"status"})
                .out.find("DE OTRA INSTALACION: " +
                          ForeignDatabaseText(matriz.name, InstallationID(first), InstallationID(second))),
            std::string::npos);

  // A database that belongs to nobody (an older version's) is worked as
  // before, and a command does not claim it.
  ASSERT_TRUE(second.Db(norte).Exec("DELETE FROM eventos_instalacion").ok());
  Outcome seed = zurtsync({"seed", norte.name, "--tables", "clientes"});
  EXPECT_EQ(seed.code, 0) << seed.err;
  EXPECT_EQ(second.Value(norte, "SELECT COUNT(*) FROM eventos_instalacion"), "0");
  EXPECT_EQ(Snapshot(first, matriz), before);
}

}  // namespace
}  // namespace zurt
