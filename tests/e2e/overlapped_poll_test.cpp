// The remote routine of the real engine over a link with a 50 ms round trip
// (the loopback delay proxy) to the reference cloud: the page after the one
// being applied is asked for before that page's last event is done, and when
// a page fails midway the page asked ahead of it is dropped, so every event
// reaches the ERP once and in the cloud's order.
//
// The plug-in that pauses and fails hooks (tests/plugin-interface/programs/
// fake_plugin.cpp) holds the first page's last event in its last hook, and
// fails an event in the middle of the second page until the test lifts it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "delayproxy/delay_proxy.h"
#include "e2e/harness.h"
#include "events/events.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
namespace fs = std::filesystem;

// Whether the proxy carried a poll for the events after `id`.
bool PolledAfter(const DelayProxy& proxy, int64_t id) {
  const std::string poll = "GET /sync/api/v2/sync?limit=100&lastid=" + std::to_string(id) + " ";
  for (const std::string& line : proxy.RequestLines())
    if (line.rfind(poll, 0) == 0) return true;
  return false;
}

TEST(OverlappedPolling, TheNextPageIsAskedWhileAPageIsAppliedAndDroppedWhenThePageFailsMidway) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  for (int i = 1; i <= 250; ++i)
    ASSERT_EQ(test::PostToCloud(cloud, "key-norte", test::ClienteDoc(1000 + i, "R" + std::to_string(i))), 201);
  const std::vector<data> events = test::CloudRecordsFor(cloud, "key-matriz");
  ASSERT_EQ(events.size(), 250u);
  auto idOf = [&](int n) { return events[static_cast<size_t>(n - 1)].Id; };

  DelayProxy proxy(cloud.port(), 25ms);
  Branch b;
  const fs::path plugin = b.Dir() / "pausador";
  fs::copy_file(test::BinDir().parent_path() / "tests" / "plugin-programs" / "fake_plugin", plugin);
  const CiaSpec& cia = b.AddCia({.apiHost = "http://127.0.0.1:" + std::to_string(proxy.Port()),
                                 .apiKey = "key-matriz",
                                 .plugins = {plugin.string()}});
  const fs::path dbf = cia.dirDBF;
  test::WriteFile(dbf / "pause", "PostEventoActivex R100\n");
  test::WriteFile(dbf / "fail", "PreEventoMySql R150\n");
  b.WriteConfig();
  test::Worker& engine = b.StartEngine();
  auto received = [&](const char* which) {
    const nlohmann::json st = b.Status(cia);
    return st.is_object() ? st["received"][which]["id"] : nlohmann::json();
  };

  // While the first page's last event waits in its last hook, the second
  // page has been asked for.
  ASSERT_TRUE(test::WaitFor([&] { return fs::exists(dbf / "paused"); }, 60s)) << engine.Output();
  EXPECT_TRUE(test::WaitFor([&] { return PolledAfter(proxy, idOf(100)); }, 10s));
  EXPECT_LT(std::stoll(b.Value(cia, "SELECT hecho FROM eventos_progreso WHERE side = 'remote'")), idOf(100));

  // The second page, taken from the look-ahead, fails at R150 while its own
  // look-ahead (after R200) is in flight: that page is dropped, and the next
  // run asks after R149, the last event done.
  test::WriteFile(dbf / "resume", "");
  ASSERT_TRUE(test::WaitFor([&] { return received("failure") == idOf(150); }, 60s)) << engine.Output();
  EXPECT_EQ(received("success"), idOf(149));
  EXPECT_TRUE(PolledAfter(proxy, idOf(200)));
  test::WriteFile(dbf / "fail", "");
  ASSERT_TRUE(test::WaitFor([&] { return received("success") == idOf(250); }, 60s)) << engine.Output();
  EXPECT_TRUE(PolledAfter(proxy, idOf(149)));
  EXPECT_EQ(received("failure"), 0);

  // Every event reached the ERP once, in the cloud's order, and the mirror.
  std::vector<std::string> handed, expected;
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2")
      if (auto ev = ParseEventXML(call["args"][0].get<std::string>()); ev.ok()) handed.push_back(ev->Ref);
  for (int i = 1; i <= 250; ++i) expected.push_back("R" + std::to_string(i));
  EXPECT_EQ(handed, expected);
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "250");
}

}  // namespace
}  // namespace zurt
