// Two installations (two folders) on one MariaDB, with their real workers.
// The second one's configuration was copied by hand from the first one's
// folder, so it names the first one's location beside its own: that
// location stays with its owner, the second installation's workers start
// without it and keep serving their own.
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/harness.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
namespace fs = std::filesystem;

constexpr int kSigterm = 15;

bool Started(const Branch& b) { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }

std::string InstallationID(const Branch& b) {
  std::string id = test::ReadFile(b.Dir() / "instalacion.id");
  if (!id.empty() && id.back() == '\n') id.pop_back();
  return id;
}

TEST(Installations, AConfigurationCopiedFromAnotherInstallationStartsOnlyItsOwnLocations) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);

  // The first installation starts its location once, which makes it the
  // owner, and is stopped; its ERP then queues one event.
  Branch first;
  const CiaSpec& matriz = first.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  first.WriteConfig();
  auto& owner = first.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return Started(first); }, 60s)) << owner.Output();
  owner.Terminate();
  ASSERT_EQ(owner.WaitExit(10s), 128 + kSigterm);
  ASSERT_TRUE(first.Db(matriz).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(1, "AJENO")}).ok());

  // The second installation: its own location, and ahead of it the first
  // one's entry, copied from that folder's config.json.
  Branch second;
  const CiaSpec& norte = second.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-norte"});
  const int port = test::FreePort();
  second.WriteConfig(std::to_string(port));
  auto config = nlohmann::ordered_json::parse(test::ReadFile(second.Dir() / "config.json"));
  const auto copied = nlohmann::ordered_json::parse(test::ReadFile(first.Dir() / "config.json"))["cias"][0];
  config["cias"].insert(config["cias"].begin(), copied);
  test::WriteFile(second.Dir() / "config.json", config.dump(2));

  // Both workers start at once: a refused location is not retried, which
  // would take a minute and then end the worker.
  const auto startedAt = std::chrono::steady_clock::now();
  auto& http = second.Start("zurtsync-http");
  auto& engine = second.Start("zurtsync-eventos");
  httplib::Client api("127.0.0.1", port);
  ASSERT_TRUE(test::WaitFor([&] { auto r = api.Get("/tolvane/v1/hello"); return r && r->status == 200; }, 45s))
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
  auto foreign = api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(2, "PERDIDO"),
                          "application/xml");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 400);
  EXPECT_EQ(nlohmann::json::parse(foreign->body)["msg"], "Ubicacion no existe");
  auto own = api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-norte"}}, test::ClienteDoc(3, "PROPIO"),
                      "application/xml");
  ASSERT_TRUE(own);
  ASSERT_EQ(own->status, 201) << own->body;

  // The engine applies and sends its own location's event; by then it has
  // been through its runs more than once, and the other queue is as it was.
  ASSERT_TRUE(test::WaitFor([&] {
    return second.Value(norte, "SELECT CONCAT(processed, sent) FROM eventosv2") == "11";
  }, 60s)) << engine.Output();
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
}

}  // namespace
}  // namespace zurt
