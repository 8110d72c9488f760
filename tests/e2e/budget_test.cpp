// Many locations of one branch on a small MySQL connection budget: the real
// engine worker with mysql.maxconns = 3, watched from the server's process
// list (the worker logs in as a MySQL user of its own, so its connections
// are told apart from everyone else's).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "e2e/harness.h"
#include "events/events.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

// Number and ref both come from the location and the event, so no two documents clash while n
// stays below 100: location 3, event 7 gives customer 10307 and ref L3-7. The test reads location
// and order back from that ref.
std::string Doc(int location, int n) {
  const std::string numcli = std::to_string(10000 + location * 100 + n);
  const std::string ref = "L" + std::to_string(location) + "-" + std::to_string(n);
  return test::CustomerDoc(numcli, ref, "Cliente " + ref);
}

TEST(EngineBudget, ManyLocationsOnABudgetOfThreeApplyAndSendEverythingInOrder) {
  constexpr int kLocations = 8, kEvents = 10;
  // The eight locations are added to a copy of the standard list, so the cloud still knows the
  // branches that were there before them.
  std::vector<test::TestBranch> known = test::kBranches;
  for (int i = 0; i < kLocations; ++i)
    known.push_back({"LOC0101010" + std::to_string(i) + "A", "key-loc" + std::to_string(i), 10 + i, ""});
  CloudProcess cloud(false, {}, known);
  test::ServeFullSchema(cloud);

  Branch b;
  const std::string user = test::MakeMysqlUser("zt_budget");
  std::vector<CiaSpec> cias;
  for (int i = 0; i < kLocations; ++i) {
    CiaSpec spec;
    spec.apiHost = test::CloudHost(cloud);
    spec.apiKey = "key-loc" + std::to_string(i);
    cias.push_back(b.AddCia(spec));
  }
  // Eight locations on three connections: they can't hold one each, so the worker has to share
  // them out for everything to get through.
  b.WriteConfig("0", {{"user", user}, {"maxconns", 3}});

  auto admin = test::TempDatabase::OpenAdmin();
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  // Runs from before the worker starts, so its start-up connections count too. It samples about
  // every 20 ms, so the peak is the highest count seen and a shorter burst can slip by. A failed
  // query is skipped and leaves the peak as it was.
  std::thread monitor([&] {
    while (!done) {
      auto n = admin->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = ?", {user});
      // Only this thread writes the peak, so the separate load and store can't lose an update.
      if (n.ok() && n->size() == 1) peak = std::max(peak.load(), std::stoi(*(*n)[0][0]));
      std::this_thread::sleep_for(20ms);
    }
  });

  auto& w = b.Start("zurtsync-eventos");
  bool started = test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 90s);
  if (started) {
    // Each location's events go in with n rising from 1 to 10; that insertion order is what the
    // cloud's list is compared with below.
    for (int i = 0; i < kLocations; ++i)
      for (int n = 1; n <= kEvents; ++n)
        ASSERT_TRUE(b.Db(cias[i]).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {Doc(i, n)}).ok());
  }
  // An observer branch (not a location here) sees what every location sent.
  std::vector<std::string> seen;
  // Waits for 8 * 10 = 80 events. When the worker never started, the && skips the two minutes of
  // waiting. The list is fetched anew at each try, so after a timeout it still holds what had
  // arrived.
  bool allSent = started && test::WaitFor(
                                [&] {
                                  seen = test::CloudEventsFor(cloud, "key-matriz");
                                  return seen.size() >= static_cast<size_t>(kLocations * kEvents);
                                },
                                120s);
  // The monitor is joined before the two asserts below: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  done = true;
  monitor.join();
  ASSERT_TRUE(started) << w.Output();
  ASSERT_TRUE(allSent) << seen.size() << " sent\n" << b.Log("error");

  // Grouped by location because order is only required within one; events of different locations
  // may arrive interleaved in any way.
  std::map<int, std::vector<int>> byLocation;
  for (const std::string& xml : seen) {
    auto ev = ParseEventXML(xml);
    ASSERT_TRUE(ev.ok());
    int location = 0, n = 0;
    ASSERT_EQ(std::sscanf(ev->Ref.c_str(), "L%d-%d", &location, &n), 2) << ev->Ref;
    byLocation[location].push_back(n);
  }
  std::vector<int> inOrder(kEvents);
  for (int n = 0; n < kEvents; ++n) inOrder[n] = n + 1;
  // A location that sent nothing has no entry in the map, and the loop below would pass over it
  // unnoticed; the size check catches that. A duplicate or a swapped pair shows up in the
  // comparison of the lists.
  ASSERT_EQ(byLocation.size(), static_cast<size_t>(kLocations));
  for (const auto& [location, ns] : byLocation) EXPECT_EQ(ns, inOrder) << "location " << location;
  for (int i = 0; i < kLocations; ++i) {
    const CiaSpec& cia = cias[i];
    // Its own customers (the others' arrive too, as remote events).
    EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes WHERE nombre LIKE 'Cliente L" + std::to_string(i) + "-%'"),
              std::to_string(kEvents))
        << cia.name;
    EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0"), "0") << cia.name;
  }

  EXPECT_LE(peak, 3);  // the worker's connections, start-up included
  // Guards the upper bound: if the monitor's queries had failed or matched no user, the peak would
  // stay 0 and pass as "at most 3".
  EXPECT_GE(peak, 1);
  const std::string errors = b.Log("error");
  EXPECT_EQ(errors.find("Too many connections"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("mysql.maxconns"), std::string::npos) << errors;
  w.Terminate();
  // 143 is the usual exit code for an end by SIGTERM, which is signal 15.
  EXPECT_EQ(w.WaitExit(10s), 128 + 15);
}

}  // namespace
}  // namespace zurt
