// Two branches change the same rows before either has seen the other's
// change; a third only receives. Whatever order the sends and polls come
// in, every mirror and every ERP ends as applying all events in the cloud's
// order gives: A's and B's equal C's. Each meeting is in the conflict list.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "e2e/harness.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
using test::EventDoc;

// The ERP's tables as a model: row (table|keys) to column values, changed
// by each document the way the mirror's applier changes its rows. Values
// are compared without the blanks the ERP bridge aligns them with.
using ErpState = std::map<std::string, std::map<std::string, std::string>>;

std::string Trim(const std::string& v) {
  const size_t from = v.find_first_not_of(' '), to = v.find_last_not_of(' ');
  return from == std::string::npos ? std::string() : v.substr(from, to - from + 1);
}

void Replay(ErpState& state, const std::string& xml) {
  Result<EventXML> ev = ParseEventXML(xml);
  ASSERT_TRUE(ev.ok()) << xml;
  for (const Action& a : ev->Actions) {
    std::string row = a.AttrTbl;
    std::map<std::string, std::string> keys;
    if (a.Keys)
      for (const XmlAttr& k : a.Keys->Attrs) keys[k.local] = Trim(k.value);
    for (const auto& [k, v] : keys) row += "|" + k + "=" + v;
    if (a.AttrCmd == "delete") {
      state.erase(row);
      continue;
    }
    if (a.AttrCmd == "modid" && !state.count(row)) continue;
    auto& cols = state[row];
    for (const auto& [k, v] : keys) cols[k] = v;
    if (a.Flds)
      for (const XmlAttr& f : a.Flds->Attrs) cols[f.local] = Trim(f.value);
  }
}

// The documents handed to the ERP (procesarEventoV2), in order.
std::vector<std::string> Handed(const Branch& b, const CiaSpec& cia) {
  std::vector<std::string> docs;
  for (const json& call : b.Journal(cia))
    if (call.at("method") == "procesarEventoV2") docs.push_back(call.at("args").at(0).get<std::string>());
  return docs;
}

std::string Customer(const std::string& numcli, std::vector<XmlAttr> flds, const std::string& ref) {
  return EventDoc("MODCLI", ref).Write("clientes").Dbf("NUMCLI", numcli).Keys({{"numcli", numcli}}).Flds(flds).Xml();
}
std::string Modid(const std::string& numcli, std::vector<XmlAttr> flds, const std::string& ref) {
  return EventDoc("MODCLI", ref).Modid("clientes").Keys({{"numcli", numcli}}).Flds(flds).Xml();
}
std::string Delete(const std::string& numcli, const std::string& ref) {
  return EventDoc("DELCLI", ref).Delete("clientes").Keys({{"numcli", numcli}}).Xml();
}

struct Site {
  Branch branch;
  const CiaSpec* cia = nullptr;
  test::Worker* engine = nullptr;
  // Documents this ERP posted, in order, each with the number of documents
  // handed to it before (its engine is held while it posts).
  std::vector<std::pair<size_t, std::string>> own;

  void Post(const std::string& xml) {
    own.emplace_back(Handed(branch, *cia).size(), xml);
    ASSERT_TRUE(branch.Db(*cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {xml}).ok());
  }
  void Stop() {
    engine->Terminate();
    engine->WaitExit(20s);
  }
  void Start() { engine = &branch.StartEngine(); }
  int64_t Sent() { return branch.Status(*cia)["sent"]["success"]["id"].get<int64_t>(); }
  int64_t Received() { return branch.Status(*cia)["received"]["success"]["id"].get<int64_t>(); }
  // "numcli|nombre|ciudad|limcred" of every customer.
  std::vector<std::string> Mirror() {
    return branch.Column(*cia,
                         "SELECT CONCAT_WS('|', TRIM(numcli), IFNULL(nombre,'-'), IFNULL(ciudad,'-'),"
                         " IFNULL(limcred,'-')) FROM clientes ORDER BY numcli");
  }
  // Its ERP's state: its own events and the documents handed to it, in
  // time order.
  ErpState Erp() {
    ErpState state;
    std::vector<std::string> handed = Handed(branch, *cia);
    size_t next = 0;
    for (const auto& [before, xml] : own) {
      for (; next < before && next < handed.size(); ++next) Replay(state, handed[next]);
      Replay(state, xml);
    }
    for (; next < handed.size(); ++next) Replay(state, handed[next]);
    return state;
  }
};

// Whether the cloud holds nothing for `apikey` after `lastid`.
bool CaughtUp(const CloudProcess& cloud, const std::string& apikey, int64_t lastid) {
  httplib::Client client(cloud.url());
  auto res = client.Get("/sync/api/v2/sync?limit=1&lastid=" + std::to_string(lastid), {{"x-ApiKey", apikey}});
  return res && res->status == 200 && json::parse(res->body)["data"].empty();
}

class Convergence : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ServeFullSchema(cloud);
    const char* keys[] = {"key-matriz", "key-norte", "key-sur"};
    for (int i = 0; i < 3; ++i) {
      s[i].cia = &s[i].branch.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = keys[i]});
      s[i].branch.WriteConfig();
      s[i].Start();
    }
  }
  void ExpectAgreement() {
    EXPECT_EQ(s[0].Mirror(), s[2].Mirror());
    EXPECT_EQ(s[1].Mirror(), s[2].Mirror());
    const ErpState c = s[2].Erp();
    EXPECT_EQ(s[0].Erp(), c);
    EXPECT_EQ(s[1].Erp(), c);
  }

  CloudProcess cloud;
  Site s[3];
};

TEST_F(Convergence, ConcurrentChangesOfOneRowEndInTheCloudsOrderEverywhere) {
  Site &a = s[0], &b = s[1], &c = s[2];
  // The rows both will change, made by A and received by all.
  for (const char* n : {"123", "124", "125", "126"})
    a.Post(Customer(n, {{"nombre", std::string("Cliente ") + n}, {"ciudad", "Saltillo"}, {"limcred", "100.00"}},
                    std::string("base-") + n));
  ASSERT_TRUE(test::WaitFor([&] { return b.Received() == 4 && c.Received() == 4; }, 90s));

  // Both edit before either has seen the other: engines held.
  a.Stop();
  b.Stop();
  a.Post(Modid("123", {{"limcred", "11111.00"}, {"ciudad", "Monterrey-A"}}, "A1"));  // same columns
  a.Post(Modid("124", {{"ciudad", "Torreon-A"}}, "A2"));                             // different columns
  a.Post(Delete("125", "A3"));                                                       // delete before a write
  a.Post(Customer("126", {{"nombre", "Nuevo-A"}}, "A4"));                            // write before a delete
  a.Post(Modid("127", {{"limcred", "33333.00"}}, "A5"));  // an update before the write that creates the row
  b.Post(Modid("123", {{"limcred", "22222.00"}, {"ciudad", "Monterrey-B"}}, "B1"));
  b.Post(Modid("124", {{"limcred", "500.00"}}, "B2"));
  b.Post(Customer("125", {{"nombre", "Nuevo-B"}, {"ciudad", "Parras-B"}}, "B3"));
  b.Post(Delete("126", "B4"));
  b.Post(Customer("127", {{"ciudad", "Chihuahua-B"}}, "B5"));

  // A's changes reach the cloud first (ids 5-9), then B's (10-14), which
  // B sends before or while it polls A's.
  a.Start();
  ASSERT_TRUE(test::WaitFor([&] { return a.Sent() == 9; }, 60s));
  a.Stop();
  b.Start();
  ASSERT_TRUE(test::WaitFor([&] { return b.Received() == 9; }, 60s));
  a.Start();
  ASSERT_TRUE(test::WaitFor([&] { return a.Received() == 14 && c.Received() == 14; }, 90s));

  ExpectAgreement();
  // The cloud's order: B's changes came last.
  std::vector<std::string> rows = c.Mirror();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "123|Cliente 123|Monterrey-B|22222.00");
  EXPECT_EQ(rows[1], "124|Cliente 124|Torreon-A|500.00");
  EXPECT_EQ(rows[2].rfind("125|Nuevo-B|Parras-B|", 0), 0u) << rows[2];
  // A's update found no row 127 in the cloud's order: B's write made it.
  EXPECT_NE(rows[3].find("|Chihuahua-B|"), std::string::npos) << rows[3];
  EXPECT_EQ(rows[3].find("33333.00"), std::string::npos) << rows[3];

  // B met A's older changes: its own won, each meeting listed with both
  // values (124's columns differ: no conflict).
  EXPECT_EQ(b.branch.Column(*b.cia,
                            "SELECT CONCAT_WS(' ', clave, columnas, remoto_nube, remoto_valores, propio_valores,"
                            " gano) FROM eventos_conflictos ORDER BY id"),
            (std::vector<std::string>{R"(numcli=123 ciudad,limcred 5 {"ciudad":"Monterrey-A","limcred":"11111.00"} )"
                                      R"({"ciudad":"Monterrey-B","limcred":"22222.00"} propio)",
                                      R"(numcli=125 (fila) 7 {} {"ciudad":"Parras-B","nombre":"Nuevo-B"} propio)",
                                      R"(numcli=126 (fila) 8 {"nombre":"Nuevo-A"} {} propio)"}));
  // The operator's list shows the same, newest first, with the values;
  // status counts them and the cloud's dashboard shows B's count.
  test::Operator zurtsync(b.branch);
  auto listed = zurtsync({"conflicts", b.cia->name, "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  json list = json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 3) << listed.out;
  EXPECT_EQ(list[2]["clave"], "numcli=123");
  EXPECT_EQ(list[2]["remoto_valores"]["limcred"], "11111.00");
  EXPECT_EQ(list[2]["propio_valores"]["limcred"], "22222.00");
  EXPECT_EQ(list[2]["remoto_nube"], 5);
  EXPECT_EQ(list[0]["clave"], "numcli=126");
  auto text = zurtsync({"conflicts", b.cia->name, "--since", "2000-01-01"});
  EXPECT_EQ(test::Count(text.out, "gano propio"), 3u) << text.out;
  EXPECT_EQ(zurtsync({"conflicts", b.cia->name, "--since", "2999-01-01"}).out,
            "Sin conflictos en " + b.cia->name + "\n");
  auto status = zurtsync({"status", "--json"});
  json states = json::parse(status.out, nullptr, false);
  ASSERT_TRUE(states.is_array()) << status.out;
  EXPECT_EQ(states[0]["conflicts_24h"], 3);
  auto norte = [&] {
    httplib::Client client(cloud.url());
    auto res = client.Get("/api/branches");
    if (!res) return json("sin respuesta");
    const json overview = json::parse(res->body);
    for (const json& branch : overview["branches"])
      if (branch["name"] == "Norte") return branch;
    return overview;
  };
  EXPECT_TRUE(test::WaitFor(
      [&] {
        json n = norte();
        return n.is_object() && n["conflicts"] == 3;
      },
      30s))
      << norte().dump();

  // Nothing is kept about own events once a poll after their sending found
  // nothing the cloud had ordered before them.
  EXPECT_TRUE(
      test::WaitFor([&] { return b.branch.Value(*b.cia, "SELECT COUNT(*) FROM eventos_propios") == "0"; }, 30s));
}

// Random writes (whole or of one column), updates and deletes of a few rows by both
// branches, with the engines held and let go in random orders.
TEST_F(Convergence, ARandomisedRunOfConcurrentChangesEndsTheSameEverywhere) {
  Site &a = s[0], &b = s[1], &c = s[2];
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = rng();
  SCOPED_TRACE("semilla " + std::to_string(seed));
  rng.seed(seed);
  const char* rows[] = {"301", "302", "303"};
  const char* cities[] = {"Uno", "Dos", "Tres", "Cuatro"};
  int64_t total = 0;
  for (int round = 0; round < 3; ++round) {
    a.Stop();
    b.Stop();
    for (Site* site : {&a, &b}) {
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < n; ++i) {
        const std::string row = rows[rng() % 3];
        const std::string ref = std::to_string(round) + "-" + std::to_string(i) + (site == &a ? "A" : "B");
        switch (rng() % 6) {
          case 0:
            site->Post(Delete(row, ref));
            break;
          case 1:
            site->Post(Customer(row, {{"ciudad", cities[rng() % 4]}}, ref));
            break;
          case 2:
            site->Post(Customer(row, {{"limcred", std::to_string(rng() % 1000) + ".00"}}, ref));
            break;
          case 3:
            site->Post(Modid(row, {{"ciudad", cities[rng() % 4]}}, ref));
            break;
          case 4:
            site->Post(Modid(row, {{"limcred", std::to_string(rng() % 1000) + ".00"}}, ref));
            break;
          default:
            site->Post(Customer(row, {{"nombre", ref}, {"ciudad", cities[rng() % 4]}}, ref));
            break;
        }
        ++total;
      }
    }
    // One of them first, alone for a while, or both at once.
    switch (rng() % 3) {
      case 0:
        a.Start();
        std::this_thread::sleep_for(12s);
        b.Start();
        break;
      case 1:
        b.Start();
        std::this_thread::sleep_for(12s);
        a.Start();
        break;
      default:
        a.Start();
        b.Start();
        break;
    }
    ASSERT_TRUE(test::WaitFor([&] { return c.Received() == total; }, 90s));
  }
  // Both have received everything the cloud holds for them.
  ASSERT_TRUE(test::WaitFor(
      [&] { return CaughtUp(cloud, "key-matriz", a.Received()) && CaughtUp(cloud, "key-norte", b.Received()); }, 60s));
  ExpectAgreement();
}

}  // namespace
}  // namespace zurt
