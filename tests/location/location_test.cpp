// The location record: run slots under contention and the event
// dispatcher's work before and after the actions.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "support/barrier.h"
#include "support/core_fixture.h"
#include "location/hostname.h"
#include "location/location.h"
#include "platform/system.h"

namespace zurt {
namespace {

using test::CoreLocation;

// Eight threads ask for the same slot at once, round after round. Two barriers frame each round:
// start lets the racers go together, and done holds them until every attempt has been made.
TEST(RunSlots, ExactlyOneRacerWinsEachRound) {
  auto loc = std::make_shared<Location>();
  struct Slot {
    const char* name;
    RunSlot slot;
  } slots[] = {{"send", RunSlot::Send}, {"local", RunSlot::Local}, {"remote", RunSlot::Remote}};
  constexpr int kThreads = 8, kRounds = 300;
  for (const Slot& slot : slots) {
    SCOPED_TRACE(slot.name);
    std::atomic<int> winners{0};
    std::vector<int> perRound(kRounds, 0);
    // The leases live outside the threads so that a winner keeps the slot until the round is over.
    // A lease local to the loop body could end early and let a second racer win the same round.
    std::vector<std::optional<RunLease>> leases(kThreads);
    int round = 0;
    test::Barrier start(kThreads);
    // Runs once per round after every racer has tried: record and let the leases go.
    test::Barrier done(kThreads, [&] {
      // The exchange reads the count and zeroes it for the next round in one step. The plain round
      // counter needs no lock, since it is touched here while the racers wait.
      perRound[round++] = winners.exchange(0);
      for (auto& lease : leases) lease.reset();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          start.arrive_and_wait();
          // Each thread writes its own element, so the vector needs no lock. A refused attempt is
          // stored too, as a lease that tests false.
          leases[t].emplace(loc->TryRun(slot.slot));
          if (*leases[t]) ++winners;
          done.arrive_and_wait();
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int r = 0; r < kRounds; ++r) ASSERT_EQ(perRound[r], 1) << "round " << r;
    // The last round's leases were released like the others, so nothing holds the slot once the
    // threads have joined.
    EXPECT_FALSE(loc->Running(slot.slot));
  }
}

TEST(RunSlots, AreIndependentAndHeldUntilTheLeaseEnds) {
  auto loc = std::make_shared<Location>();
  // The optional lets the test end the lease at a chosen point with reset, instead of at the end
  // of the scope.
  std::optional<RunLease> send(loc->TryRun(RunSlot::Send));
  ASSERT_TRUE(*send);
  EXPECT_TRUE(loc->Running(RunSlot::Send));
  // A held slot is refused at once, even to the same thread: there is no waiting and no nesting.
  EXPECT_FALSE(loc->TryRun(RunSlot::Send));
  EXPECT_FALSE(loc->Running(RunSlot::Local));
  EXPECT_FALSE(loc->Running(RunSlot::Remote));
  std::optional<RunLease> local(loc->TryRun(RunSlot::Local));
  RunLease remote = loc->TryRun(RunSlot::Remote);
  EXPECT_TRUE(*local && remote);
  send.reset();
  EXPECT_FALSE(loc->Running(RunSlot::Send));
  EXPECT_TRUE(loc->Running(RunSlot::Local));
  EXPECT_TRUE(loc->Running(RunSlot::Remote));
  // A moved lease holds the slot in its new place and releases it once, from there.
  std::optional<RunLease> moved(std::move(*local));
  // Destroying the moved-from lease must not free the slot, which now belongs to the new one.
  local.reset();
  EXPECT_TRUE(loc->Running(RunSlot::Local));
  moved.reset();
  EXPECT_FALSE(loc->Running(RunSlot::Local));
}

TEST(ModuleValues, HostName) { EXPECT_EQ(hostName, HostName()); }

// --- dispatcher ---

std::string Doc(const std::string& type, const std::string& actions) {
  return "<event dev=\"PC9\" usr=\"7\" time=\"20240307140509\" loc=\"2\" ref=\"R\" type=\"" + type +
         "\" src=\"\" version=\"2\">" + actions + "</event>";
}

// A charge in pesos at rate 1, so the amount enters the customer's balance unchanged.
std::string WriteCxc(const std::string& keycxc, const std::string& numcli, const std::string& importe) {
  return "<action cmd=\"write\" tbl=\"cxc\"><dbf fld=\"KEYCXC\" val=\"" + keycxc + "\"></dbf><keys keycxc=\"" + keycxc +
         "\"></keys><flds numcli=\"" + numcli + "\" importe=\"" + importe +
         "\" divisa=\"P\" tc=\"1\" ca=\"0\"></flds></action>";
}

// The action carries the receivable's key and no customer, so whoever needs the customer must read
// it from the row before deleting it.
std::string DeleteCxc(const std::string& keycxc) {
  return "<action cmd=\"delete\" tbl=\"cxc\"><keys keycxc=\"" + keycxc + "\"></keys></action>";
}

TEST(ProcessEvent, MovcxcAwayFromTheHubOnlyAppliesItsActions) {
  CoreLocation f(/*concentradora=*/false);
  f.Exec("INSERT INTO clientes (numcli, saldo) VALUES ('00001', 5)");
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("MOVCXC", WriteCxc("K1", "00001", "100")), EventRun::Local()).ok());
  EXPECT_EQ(f.Value("SELECT numcli, importe FROM cxc"), "00001|100.00");
  // The balance stays at 5.00 rather than becoming 100.00: away from the hub the movement is
  // stored but no total is derived from it.
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes"), "5.00");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2"), "0");
  EXPECT_TRUE(f.created.empty());
}

TEST(ProcessEvent, TypesCompareExactly) {
  CoreLocation f(/*concentradora=*/true);
  f.Exec("INSERT INTO clientes (numcli, saldo) VALUES ('00001', 5)");
  // Neither the lower-case type nor the one with a trailing space counts as MOVCXC, so no balance
  // is derived. Their actions are still applied, which is why both receivables are in the table.
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("movcxc", WriteCxc("K1", "00001", "100")), EventRun::Local()).ok());
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("MOVCXC ", WriteCxc("K2", "00001", "100")), EventRun::Local()).ok());
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM cxc"), "2");
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes"), "5.00");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2"), "0");
}

TEST(ProcessEvent, DelcxcFindsTheCustomerBeforeTheRowGoes) {
  CoreLocation f(/*concentradora=*/true);
  f.Exec("INSERT INTO clientes (numcli, saldo) VALUES ('00001', 130)");
  f.Exec("INSERT INTO cxc VALUES ('K1','00001',100,'P',1,'0'), ('K2','00001',30,'P',1,'0')");
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("DELCXC", DeleteCxc("K1")), EventRun::Local()).ok());
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM cxc"), "1");
  // What remains is K2's 30, out of the former 100 + 30. Looking for the customer after the delete
  // would have found no row and left 130.
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes"), "30.00");
  EXPECT_EQ(f.Value("SELECT processed, sent FROM eventosv2"), "1|0");

  // A receivable that is not there names no customer: nothing derived.
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("DELCXC", DeleteCxc("NOPE")), EventRun::Local()).ok());
  // The count is still the one event stored by the first deletion.
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2"), "1");
}

// An event is applied whole or not at all: a failing action takes back the
// ones before it, and the event applies once the cause is gone.
TEST(ProcessEvent, ASecondFailingActionUndoesTheFirst) {
  CoreLocation f;
  std::string unknownCommand = WriteCxc("K1", "00001", "100") +
                               "<action cmd=\"Write\" tbl=\"cxc\"><keys keycxc=\"K2\"></keys></action>" +
                               WriteCxc("K3", "00001", "1");
  Error err = f.loc->ProcessEvent(Doc("MOVCXC", unknownCommand), EventRun::Local());
  // Commands compare with letter case, so "Write" is unknown although "write" is valid. K1 had
  // been written by then and is rolled back with the event; K3 comes after the failure.
  EXPECT_EQ(err.message(), "El tipo de comando 'Write' No esta comtemplado");
  EXPECT_TRUE(f.Rows("SELECT keycxc FROM cxc").empty());

  // The second action's table is missing until it is created.
  const std::string movement = "<action cmd=\"write\" tbl=\"movs\"><flds folio=\"F1\" importe=\"10\"></flds></action>";
  // The receivable goes first, so it has already been written when the missing movs table makes
  // the second action fail.
  const std::string doc = Doc("MOVCXC", WriteCxc("K4", "00001", "7") + movement);
  f.loc->MySQL().CheckDataInSchema = false;
  // Failing twice shows that the first failure leaves nothing behind that changes the next
  // attempt. The same document is then applied once the table exists.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(f.loc->ProcessEvent(doc, EventRun::Local()).ok());
    EXPECT_TRUE(f.Rows("SELECT keycxc FROM cxc").empty());
  }
  f.Exec("CREATE TABLE movs (folio varchar(10), importe decimal(10,2))");
  ASSERT_TRUE(f.loc->ProcessEvent(doc, EventRun::Local()).ok());
  EXPECT_EQ(f.Rows("SELECT keycxc FROM cxc"), std::vector<std::string>{"K4"});
  EXPECT_EQ(f.Rows("SELECT folio FROM movs"), std::vector<std::string>{"F1"});
}

// Clearing a kit's components needs the kit number. Without numartkit in the keys that step is
// skipped, and the event's own action still runs.
TEST(ProcessEvent, ModkitWithoutNumartkitDeletesNothing) {
  CoreLocation f;
  f.Exec("INSERT INTO kits VALUES ('ABC','P1',1), ('ABC','P2',2)");
  std::string action =
      "<action cmd=\"modid\" tbl=\"kits\"><keys numart=\"P1\"></keys><flds cant=\"9\"></flds></action>";
  ErpSession erp = f.loc->Activex()->OpenSession();
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("MODKIT", action), EventRun::Remote(erp)).ok());
  // P1 changes from 1 to 9 through the action, and P2 keeps its 2 because no component was
  // cleared.
  EXPECT_EQ(f.Rows("SELECT numart, cant FROM kits ORDER BY numart"),
            (std::vector<std::string>{"P1|9.000", "P2|2.000"}));
  // Opening the session created no ERP object, and none was needed later because there was no
  // Delkit call to make.
  EXPECT_TRUE(f.created.empty());
}

// The first document is well formed but has the wrong root element; the second breaks off inside a
// tag. Both must come back as errors.
TEST(ProcessEvent, UnreadableDocumentsAreRefused) {
  CoreLocation f;
  EXPECT_FALSE(f.loc->ProcessEvent("<evento></evento>", EventRun::Local()).ok());
  EXPECT_FALSE(f.loc->ProcessEvent("<event><action", EventRun::Local()).ok());
}

}  // namespace
}  // namespace zurt
