// The engine with a status file that can no longer be written (as on a full
// disk): the remote routine stops at the event whose record failed and
// applies nothing more; after the fault is gone and the engine restarted,
// the ERP has seen every event once, in order: where to take up is in the
// database, not in the status file.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "events/events.h"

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
  ASSERT_TRUE(test::WaitFor([&] { return ErpRefs(b, cia).size() >= 8 && RunEnded(b, cia); }, 60s))
      << engine->Output();

  EXPECT_EQ(ErpRefs(b, cia), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8"}));
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "8");
  EXPECT_EQ(b.Status(cia)["received"]["failure"]["id"], 0);
}

}  // namespace
}  // namespace zurt
