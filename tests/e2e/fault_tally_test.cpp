// The fault run's checker (support/fault_tally.h) catches what it is there
// to catch: on a world where every event is where it belongs it finds
// nothing, and each fault planted in that world (a double in a mirror, in
// an ERP journal or at the cloud, a loss, a swap at the cloud, an ERP call
// neither made nor set aside, a keyed row left stale, a derived figure off
// the hub's sum) is counted once, as what it is. The world is also read back
// from a real database and journal, where a planted double is found.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "support/fault_tally.h"
#include "support/event_doc.h"
#include "support/test_env.h"

namespace zurt {
namespace {

using test::BranchView;
using test::CloudRow;
using test::EventKind;
using test::Findings;
using test::PostedEvent;

// Two branches (0 the hub) that each posted a keyless write, a receivable
// and a customer written then changed; everything acknowledged, in every
// place once, handed once to the other branch's ERP.
struct World {
  std::vector<PostedEvent> posted;
  std::vector<BranchView> branches{2};
  std::vector<CloudRow> cloud;

  World() {
    for (int b = 0; b < 2; ++b) {
      const std::string n = "N" + std::to_string(b + 1) + "-";
      const std::string key = std::to_string((b + 1) * 10000);
      posted.push_back({n + "1", b, 1, EventKind::Mov, "", true});
      posted.push_back({n + "2", b, 2, EventKind::Invoice, n + "2", true});
      posted.push_back({n + "3", b, 3, EventKind::KeyWrite, key, true});
      posted.push_back({n + "4", b, 4, EventKind::KeyModid, key, true});
    }
    long id = 0;
    for (const PostedEvent& e : posted) {
      cloud.push_back({++id, e.origin, e.token});
      for (int b = 0; b < 2; ++b) {
        BranchView& v = branches[b];
        if (e.kind == EventKind::Mov) v.movs[e.token] = 1;
        if (e.kind == EventKind::Invoice) v.cxc.insert(e.key);
        if (e.kind == EventKind::KeyWrite || e.kind == EventKind::KeyModid) v.clientes[e.key] = e.token;
        if (b != e.origin) v.erp[e.token] = 1;
      }
    }
    branches[0].sums["saldo 90001"] = 12;
    for (BranchView& v : branches) v.figures["saldo 90001"] = 12;
  }
  Findings Judge() const { return test::Judge(posted, branches, cloud, 0); }
};

int Doubled(const Findings& f) {
  int n = f.doubledCloud;
  for (int d : f.doubledMirror) n += d;
  for (int d : f.doubledErp) n += d;
  return n;
}

TEST(FaultTally, FindsNothingWhereEveryEventIsOnceInEveryPlace) {
  const Findings f = World().Judge();
  EXPECT_TRUE(f.Clean()) << testing::PrintToString(f.details);
  EXPECT_EQ(f.acknowledged, 8);
}

TEST(FaultTally, CountsEachPlantedFaultOnceAsWhatItIs) {
  struct Case {
    const char* name;
    std::function<void(World&)> plant;
    std::function<int(const Findings&)> counted;
  };
  const std::vector<Case> cases = {
      {"a double in a mirror", [](World& w) { w.branches[1].movs["N1-1"] = 2; },
       [](const Findings& f) { return f.doubledMirror[1]; }},
      {"a double in an ERP journal", [](World& w) { w.branches[0].erp["N2-1"] = 2; },
       [](const Findings& f) { return f.doubledErp[0]; }},
      {"a double at the cloud",
       [](World& w) {
         w.cloud.push_back({99, 0, "N1-2"});
       },
       [](const Findings& f) { return f.doubledCloud; }},
      {"a loss from a mirror", [](World& w) { w.branches[0].movs.erase("N2-1"); },
       [](const Findings& f) { return f.lost; }},
      {"a receivable lost from a mirror", [](World& w) { w.branches[1].cxc.erase("N1-2"); },
       [](const Findings& f) { return f.lost; }},
      {"a loss at the cloud", [](World& w) { w.cloud.erase(w.cloud.begin()); },
       [](const Findings& f) { return f.lost; }},
      {"a swap at the cloud", [](World& w) { std::swap(w.cloud[0].ref, w.cloud[1].ref); },
       [](const Findings& f) { return f.reordered; }},
      {"an ERP call neither made nor set aside", [](World& w) { w.branches[1].erp.erase("N1-3"); },
       [](const Findings& f) { return f.notSetAside; }},
      {"a keyed row its last change did not reach", [](World& w) { w.branches[1].clientes["10000"] = "N1-3"; },
       [](const Findings& f) { return f.wrongRows; }},
      {"a balance off the hub's sum", [](World& w) { w.branches[1].figures["saldo 90001"] = 11; },
       [](const Findings& f) { return f.wrongFigures; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.plant(w);
    const Findings f = w.Judge();
    EXPECT_FALSE(f.Clean());
    EXPECT_EQ(c.counted(f), 1) << testing::PrintToString(f.details);
    const int all = f.lost + f.reordered + f.notSetAside + f.wrongRows + f.wrongFigures + Doubled(f);
    EXPECT_EQ(all, 1) << "counted as something else too: " << testing::PrintToString(f.details);
  }
}

// What is uncertain may be anywhere once or nowhere, and is never a loss;
// an ERP call cut short and set aside is accounted for.
TEST(FaultTally, AcceptsAnUncertainEventStoredOnceOrNotAtAllAndACallSetAside) {
  World w;
  w.posted.push_back({"N1-5", 0, 5, EventKind::Mov, "", false});  // a 503: not stored
  w.posted.push_back({"N1-6", 0, 6, EventKind::Mov, "", false});  // a 500 for a stored event
  w.cloud.push_back({50, 0, "N1-6"});
  for (BranchView& v : w.branches) v.movs["N1-6"] = 1;
  w.branches[1].erp["N1-6"] = 1;
  w.branches[1].erp.erase("N1-1");
  w.branches[1].setAside.insert("N1-1");
  EXPECT_TRUE(w.Judge().Clean()) << testing::PrintToString(w.Judge().details);
  EXPECT_EQ(w.Judge().uncertainStored, 1);

  w.branches[0].movs["N1-6"] = 2;
  EXPECT_EQ(w.Judge().doubledMirror[0], 1);
}

// The reader: a mirror's keyless rows and the journal's calls, counted by token.
TEST(FaultTally, ReadsADoubleFromTheMirrorAndTheJournal) {
  test::TempDatabase db("ztally");
  test::TempDir dbf("ztally");
  auto pool = db.Open();
  ASSERT_TRUE(pool);
  for (const char* sql : {"CREATE TABLE movs (folio VARCHAR(20), importe DECIMAL(10,2))",
                          "CREATE TABLE clientes (numcli CHAR(5), nombre VARCHAR(60), saldo DECIMAL(14,2))",
                          "CREATE TABLE cxc (keycxc CHAR(10), numcli CHAR(5), importe DECIMAL(14,2))",
                          "CREATE TABLE arts (numart CHAR(20), existencia DECIMAL(14,3))",
                          "CREATE TABLE multialm (numart CHAR(20), existencia DECIMAL(14,3))",
                          "CREATE TABLE eventosv2 (id INT, processed INT, sent INT)",
                          "CREATE TABLE eventos_apartados (side VARCHAR(8), xml LONGTEXT)",
                          "INSERT INTO movs VALUES ('N1-1', 1), ('N1-1', 1), ('N2-1', 1)",
                          "INSERT INTO cxc VALUES ('N1-2', '90001', 5), ('N2-2', '90001', 7)",
                          "INSERT INTO eventosv2 VALUES (1, 1, 1), (2, 1, 0)"})
    ASSERT_TRUE(pool->Exec(sql).ok()) << sql;
  ASSERT_TRUE(pool->Exec("INSERT INTO eventos_apartados VALUES ('remote', ?)", {test::MovDoc("N2-9")}).ok());
  std::string journal;
  for (const char* ref : {"N2-1", "N2-1", "N2-2"})
    journal += nlohmann::json{{"method", "procesarEventoV2"}, {"args", {test::MovDoc(ref), "x"}}}.dump() + "\n";
  test::WriteFile(dbf.path() / "razad-journal.jsonl", journal);

  const BranchView v = test::ReadBranch(*pool, dbf.path());
  EXPECT_EQ(v.movs, (std::map<std::string, int>{{"N1-1", 2}, {"N2-1", 1}}));
  EXPECT_EQ(v.erp, (std::map<std::string, int>{{"N2-1", 2}, {"N2-2", 1}}));
  EXPECT_EQ(v.setAside, std::set<std::string>{"N2-9"});
  EXPECT_EQ(v.sums.at("saldo 90001"), 12);
  EXPECT_EQ(v.pending, 1);
}

}  // namespace
}  // namespace zurt
