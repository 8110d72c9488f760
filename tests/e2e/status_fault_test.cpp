// The engine with a status file that can no longer be written (as on a full
// disk): the remote routine stops at the event whose record failed and
// applies nothing more; after the fault is gone and the engine restarted,
// the ERP has seen every event once, in order: where to take up is in the
// database, not in the status file.
//
// A status file lost or damaged while the branch is stopped: after a full
// restart (the HTTP worker first, whose start deletes the rows already
// sent, then the engine) its sent side names the last event sent again,
// with the time it was sent, rebuilt from the database.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "events/events.h"
#include "utils/clock.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
namespace fs = std::filesystem;

// The refs of the documents the ERP stand-in received, in order.
std::vector<std::string> ErpRefs(const Branch& b, const CiaSpec& cia) {
  std::vector<std::string> refs;
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2")
      if (auto ev = ParseEventXML(call["args"][0].get<std::string>()); ev.ok()) refs.push_back(ev->Ref);
  return refs;
}

// The last remote run has ended: its object's databases were closed.
bool RunEnded(const Branch& b, const CiaSpec& cia) {
  auto journal = b.Journal(cia);
  return !journal.empty() && journal.back()["method"] == "doCmd";
}

TEST(StatusFault, AStatusWriteThatFailsStopsTheRunAndARestartRepeatsNothing) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  auto fromNorte = [&](int i) {
    return test::PostToCloud(cloud, "key-norte", test::ClienteDoc(100 + i, "R" + std::to_string(i)));
  };
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(fromNorte(i), 201);

  auto* engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return ErpRefs(b, cia).size() == 3 && RunEnded(b, cia); }, 60s)) << engine->Output();

  // The disk fills up: the status file can no longer be replaced.
  const fs::path file = b.Dir() / "status" / (cia.name + ".json");
  const std::string held = test::ReadFile(file);
  fs::remove(file);
  fs::create_directories(file / "lleno");
  for (int i = 4; i <= 8; ++i) ASSERT_EQ(fromNorte(i), 201);

  // R4 is applied, its record fails and the run ends; the next runs stop
  // before applying anything.
  const std::string stopped = "No se pudo escribir el status; la rutina se detiene";
  ASSERT_TRUE(test::WaitFor([&] { return test::Count(b.Log("error"), stopped) >= 2; }, 60s)) << engine->Output();
  EXPECT_EQ(ErpRefs(b, cia), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
  engine->Terminate();
  ASSERT_TRUE(engine->WaitExit(10s));

  // The disk is freed with the file as it last was, and the engine restarted.
  fs::remove_all(file);
  test::WriteFile(file, held);
  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return ErpRefs(b, cia).size() >= 8 && RunEnded(b, cia); }, 60s)) << engine->Output();

  EXPECT_EQ(ErpRefs(b, cia), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"}));
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "8");
  EXPECT_EQ(b.Status(cia)["received"]["failure"]["id"], 0);
}

TEST(StatusFault, TheSentSideIsRebuiltFromTheDatabaseAfterAFullRestart) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  b.WriteConfig();
  const fs::path file = b.Dir() / "status" / (cia.name + ".json");
  auto* engine = &b.StartEngine();
  ASSERT_FALSE(HasFailure());
  auto queue = [&](int from, int to) {
    for (int i = from; i <= to; ++i)
      ASSERT_TRUE(b.Db(cia)
                      .Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {test::ClienteDoc(i, "L" + std::to_string(i))})
                      .ok());
  };
  auto sentID = [&] { return b.Status(cia)["sent"]["success"]["id"]; };
  queue(1, 3);
  ASSERT_TRUE(test::WaitFor([&] { return sentID() == 3; }, 60s)) << engine->Output();
  const std::string older = test::ReadFile(file);
  queue(4, 7);
  ASSERT_TRUE(test::WaitFor([&] { return sentID() == 7; }, 60s)) << engine->Output();
  const auto sentAt = ParseRFC3339(b.Status(cia)["sent"]["success"]["datetime"].get<std::string>());
  engine->Terminate();
  ASSERT_TRUE(engine->WaitExit(10s));

  const std::vector<std::pair<std::string, std::string>> damages = {{"removed", ""},
                                                                    {"emptied", ""},
                                                                    {"garbage", "\x01\xffno es json"},
                                                                    {"torn", older.substr(0, older.size() / 2)},
                                                                    {"older", older}};
  const test::Operator zurtsync(b);
  for (const auto& [damage, text] : damages) {
    SCOPED_TRACE(damage);
    if (damage == "removed") fs::remove(file);
    else test::WriteFile(file, text);
    const size_t rebuilt = test::Count(b.Log("services"), "se reconstruyo desde mysql: enviado 7");
    const size_t routers = test::Count(b.Log("services"), "Iniciando router http");
    auto& http = b.Start("zurtsync-http");
    ASSERT_TRUE(test::WaitFor([&] { return test::Count(b.Log("services"), "Iniciando router http") > routers; }, 60s))
        << http.Output();
    // The rows sent are gone, but for own events a remote event may still
    // meet (tracked until a poll after their sending finds nothing new).
    EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE id NOT IN (SELECT id FROM eventos_propios)"), "0");
    engine = &b.StartEngine();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(sentID(), 7) << test::ReadFile(file);
    // The time it was sent: the mark is recorded a moment before the status was.
    const auto rebuiltAt = ParseRFC3339(b.Status(cia)["sent"]["success"]["datetime"].get<std::string>());
    ASSERT_TRUE(rebuiltAt && sentAt) << test::ReadFile(file);
    EXPECT_LE(std::chrono::abs(*rebuiltAt - *sentAt), 2s);
    EXPECT_EQ(test::Count(b.Log("services"), "se reconstruyo desde mysql: enviado 7"), rebuilt + 1);
    auto shown = nlohmann::json::parse(zurtsync({"status", "--json"}).out, nullptr, false);
    EXPECT_TRUE(shown.is_array() && shown[0]["sent"]["id"] == 7) << shown.dump();
    engine->Terminate();
    http.Terminate();
    ASSERT_TRUE(engine->WaitExit(10s));
    ASSERT_TRUE(http.WaitExit(10s));
  }
}

}  // namespace
}  // namespace zurt
