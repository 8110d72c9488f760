// Three branches that agree, shown by the reference cloud from the digests
// their engines post once caught up, and a row changed by hand in one
// mirror shown as a table that differs; `zurtsync digest` computes the same
// digest on demand.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

// Branch name to its agreement in the cloud's /api/branches.
std::map<std::string, json> Agreements(const CloudProcess& cloud) {
  httplib::Client c(cloud.url());
  auto res = c.Get("/api/branches");
  std::map<std::string, json> out;
  if (!res || res->status != 200) return out;
  const json overview = json::parse(res->body);
  for (const auto& b : overview.at("branches")) out[b.at("name").get<std::string>()] = b.at("agreement");
  return out;
}

bool AllAgree(const CloudProcess& cloud) {
  auto a = Agreements(cloud);
  if (a.size() != 3) return false;
  for (const auto& [name, agreement] : a)
    if (agreement["estado"] != "en acuerdo" || agreement["punto"] != a.begin()->second["punto"]) return false;
  return true;
}

TEST(Digests, ThreeBranchesShowAgreementAndAHandChangeShowsItsTable) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  struct Site {
    Branch branch;
    const CiaSpec* cia = nullptr;
  };
  Site sites[3];
  const char* keys[] = {"key-matriz", "key-norte", "key-sur"};
  for (int i = 0; i < 3; ++i) {
    sites[i].cia = &sites[i].branch.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = keys[i]});
    // A digest at every tick once caught up, rather than every hour.
    sites[i].branch.WriteConfig("0", {}, {{"intervalodigesto", 1}});
  }
  for (Site& s : sites) s.branch.StartEngine();
  // Matriz and Norte each make customers; Sur only receives.
  auto post = [](Site& s, const std::string& xml) {
    ASSERT_TRUE(s.branch.Db(*s.cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {xml}).ok());
  };
  post(sites[0], test::ClienteDoc(101, "M1"));
  post(sites[0], test::ClienteDoc(102, "M2"));
  post(sites[1], test::ClienteDoc(201, "N1"));

  ASSERT_TRUE(test::WaitFor([&] { return AllAgree(cloud); }, 90s)) << Agreements(cloud)["Sur"].dump();
  for (Site& s : sites) EXPECT_EQ(s.branch.Value(*s.cia, "SELECT COUNT(*) FROM clientes"), "3");
  const json point = Agreements(cloud)["Matriz"]["punto"];
  EXPECT_EQ(point, 3);

  // A hand change in Sur's mirror: within two digest rounds (10-second
  // ticks) the cloud shows the customers table as differing, at the same point.
  ASSERT_TRUE(
      sites[2].branch.Db(*sites[2].cia).Exec("UPDATE clientes SET nombre = 'a mano' WHERE numcli = '101'").ok());
  ASSERT_TRUE(test::WaitFor([&] { return Agreements(cloud)["Sur"]["estado"] == "difiere"; }, 35s));
  auto a = Agreements(cloud);
  EXPECT_EQ(a["Sur"]["tablas"], json::array({"clientes"}));
  EXPECT_EQ(a["Sur"]["punto"], point);
  EXPECT_EQ(a["Sur"]["texto"], "difiere en clientes (#3)");
  httplib::Client c(cloud.url());
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("difiere en clientes (#3)"), std::string::npos);

  // On demand: the operator's command prints the digest of every table and
  // posts it, the branch being caught up.
  test::Operator zurtsync(sites[0].branch);
  auto out = zurtsync({"digest", sites[0].cia->name});
  EXPECT_EQ(out.code, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("Digesto de " + sites[0].cia->name + " (recibido hasta #"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("clientes"), std::string::npos);
  EXPECT_NE(out.out.find("Digesto enviado a QELVAN."), std::string::npos);
  EXPECT_GT(test::Count(sites[0].branch.Log("process"), "Digesto enviado"), 0u);
}

}  // namespace
}  // namespace zurt
