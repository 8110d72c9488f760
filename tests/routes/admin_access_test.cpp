// Who may edit and list locations: the address check on its own, then the
// real zurtsync-http with `adminhosts` set to an address that is not the
// client's.
#include <gtest/gtest.h>

#include "routes/admin_access.h"
#include "routes/http_worker.h"

namespace zurt::test {
namespace {

TEST(AdminAccess, AddressesCompareAsAddresses) {
  struct Case {
    std::vector<std::string> hosts;
    std::string client;
    bool allowed;
  };
  const std::vector<std::string> none;
  const std::vector<Case> cases = {
      // No setting: loopback only, however the server spells it.
      {none, "127.0.0.1", true},
      {none, "127.5.6.7", true},
      {none, "::1", true},
      {none, "[::1]", true},
      {none, "0:0:0:0:0:0:0:1", true},
      {none, "::ffff:127.0.0.1", true},
      {none, "10.0.0.5", false},
      {none, "::ffff:10.0.0.5", false},
      {none, "fe80::1%eth0", false},
      {none, "128.0.0.1", false},
      {none, "", false},
      {none, "localhost", false},
      {{"", "  "}, "127.0.0.1", true},  // blank entries list nobody
      // A list: exactly its addresses, loopback no longer implied.
      {{"10.0.0.5"}, "10.0.0.5", true},
      {{"10.0.0.5"}, "::ffff:10.0.0.5", true},
      {{"10.0.0.5"}, "127.0.0.1", false},
      {{"10.0.0.5", " 127.0.0.1 "}, "127.0.0.1", true},
      {{"2001:db8::0:7"}, "2001:DB8:0:0:0:0:0:7", true},
      {{"2001:db8::7"}, "2001:db8::8", false},
      {{"10.0.0.05"}, "10.0.0.5", true},
      {{"10.0.0.256"}, "10.0.0.0", false},
      {{"1.2.3"}, "1.2.3.0", false},
      {{":::1"}, "::1", false},
      {{"1::2::3"}, "1::3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client + " with " + json(c.hosts).dump());
    EXPECT_EQ(AdminAllowed(c.hosts, c.client), c.allowed);
  }
}

class AdminRoutes : public ::testing::Test {
 protected:
  // A worker of its own installation (folder); by default with branch 0's location.
  std::unique_ptr<HttpWorker> Start(const json& adminhosts, bool withLocation = true) {
    json cfg = Branches::Config(withLocation ? json::array({branches_.Cia(0, dbf_.path())}) : json::array());
    if (!adminhosts.is_null()) cfg["adminhosts"] = adminhosts;
    return std::make_unique<HttpWorker>(cfg);
  }
  std::pair<int, json> Call(HttpWorker& w, const std::string& method, const std::string& path,
                            const std::string& body = "", const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.headers = headers;
    auto r = w.Client()->send(req);
    EXPECT_TRUE(r);
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::string NewLocationBody() {
    std::filesystem::create_directories(dbf_.path() / "new");
    branches_.WillDrop(branches_[1].Name());
    return json({{"rfc", branches_[1].rfc}, {"dirdbf", (dbf_.path() / "new").string()},
                 {"apikey", branches_[1].apikey}, {"apihost", branches_.url()}})
        .dump();
  }

  TempDir dbf_{"zurt-dbf"};
  Branches branches_;
};

TEST_F(AdminRoutes, EditsAndTheListingFromAnAddressNotListedAreRefusedAndChangeNothing) {
  auto worker = Start(json::array({"10.255.255.1"}));  // the client is 127.0.0.1
  const std::string before = ReadFile(worker->dir() / "config.json");
  const std::string key0 = "/tolvane/v1/locations/" + branches_[0].apikey;

  struct Case {
    std::string method, path, body;
  };
  for (const Case& c : {Case{"POST", "/tolvane/v1/locations", NewLocationBody()},
                        Case{"PUT", key0, NewLocationBody()}, Case{"DELETE", key0, ""},
                        Case{"DELETE", "/tolvane/v1/locations/no-existe", ""},
                        Case{"GET", "/tolvane/v1/locations", ""}, Case{"GET", "/tolvane/v1/panel", ""}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto [status, body] = Call(*worker, c.method, c.path, c.body);
    EXPECT_EQ(status, 403);
    EXPECT_EQ(body, json({{"msg", "Acceso denegado"}}));
  }
  EXPECT_EQ(ReadFile(worker->dir() / "config.json"), before);
  EXPECT_FALSE(std::filesystem::exists(worker->dir() / "status" / (branches_[1].Name() + ".json")));

  // The status of one location and event intake stay open.
  EXPECT_EQ(Call(*worker, "GET", key0).first, 200);
  auto posted = Call(*worker, "POST", "/tolvane/v1/events",
                     "<event type=\"X\" time=\"20240307140509\"><action cmd=\"write\" tbl=\"clientes\"><flds nombre=\"x\"></flds></action></event>",
                     {{"X_ApiKey", branches_[0].apikey}});
  EXPECT_EQ(posted.first, 201) << posted.second;
  // The refusal is logged without the path, which may hold a key.
  EXPECT_NE(worker->Logs().find("Acceso denegado a 127.0.0.1 para DELETE"), std::string::npos);
  EXPECT_EQ(worker->Logs().find(branches_[0].apikey), std::string::npos);
}

TEST_F(AdminRoutes, ListedAddressesAndLoopbackByDefaultMayAdminister) {
  // One comma-separated text that names the client among others.
  auto listed = Start("10.255.255.1, 127.0.0.1");
  auto [status, body] = Call(*listed, "GET", "/tolvane/v1/locations");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["total"], 1);
  EXPECT_EQ(Call(*listed, "GET", "/tolvane/v1/panel").first, 200);
  auto created = Call(*listed, "POST", "/tolvane/v1/locations", NewLocationBody());
  EXPECT_EQ(created.first, 201) << created.second;
  listed.reset();

  // Another installation: branch 0's database belongs to the first one.
  auto byDefault = Start(nullptr, false);
  EXPECT_EQ(Call(*byDefault, "GET", "/tolvane/v1/locations").first, 200);
}

}  // namespace
}  // namespace zurt::test
