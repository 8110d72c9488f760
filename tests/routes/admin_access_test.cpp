// Who may edit and list locations: the address and Host checks on their
// own, then the real zurtsync-http with `adminhosts` set to an address that
// is not the client's, and with the requests a web page could make.
#include <gtest/gtest.h>

#include "platform/system.h"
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
    // The host list is printed as JSON, so blank or padded entries stay visible when a case fails.
    SCOPED_TRACE(c.client + " with " + json(c.hosts).dump());
    EXPECT_EQ(AdminAllowed(c.hosts, c.client), c.allowed);
  }
}

TEST(AdminAccess, AHostMustNameThisMachine) {
  const std::vector<std::string> names = {"Panel.Sucursal.example"};
  struct Case {
    std::string host;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"10.1.2.3:8080", true},  // any IP literal: a rebinding page has a name
      {"[::1]:8080", true},
      {"[::1]", true},
      {"LocalHost:8080", true},
      {"localhost.", true},
      {"equipo-sucursal", true},  // the machine's name, as given below
      {"EQUIPO-SUCURSAL:80", true},
      {"panel.sucursal.example:9000", true},
      {"ataque.example", false},
      {"ataque.example:8080", false},
      {"localhost.ataque.example", false},
      {"127.0.0.1.nip.io", false},
      {"equipo-sucursal.ataque.example", false},
      {"sucursal.example", false},
      {"", false},
      {"[::1", false},
      {"localhost:80x", false},
      {"[::1]x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(AdminHostAllowed(c.host, "equipo-sucursal", names), c.allowed);
  }
  // A machine without a readable name allows no name for it.
  EXPECT_FALSE(AdminHostAllowed("", "", {}));
  EXPECT_TRUE(AdminHostAllowed("localhost", "", {}));
}

class AdminRoutes : public ::testing::Test {
 protected:
  // A worker of its own installation (folder); by default with branch 0's location.
  std::unique_ptr<HttpWorker> Start(const json& adminhosts, bool withLocation = true,
                                    const json& adminnames = nullptr) {
    json cfg = Branches::Config(withLocation ? json::array({branches_.Cia(0, dbf_.path())}) : json::array());
    if (!adminhosts.is_null()) cfg["adminhosts"] = adminhosts;
    if (!adminnames.is_null()) cfg["adminnames"] = adminnames;
    return std::make_unique<HttpWorker>(cfg);
  }
  std::pair<int, json> Call(HttpWorker& w, const std::string& method, const std::string& path,
                            const std::string& body = "", const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.headers = headers;
    if (!body.empty() && !req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    auto r = w.Client()->send(req);
    EXPECT_TRUE(r);
    if (!r) return {0, nullptr};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::string NewLocationBody() {
    std::filesystem::create_directories(dbf_.path() / "new");
    branches_.WillDrop(branches_[1].Name());
    return json({{"rfc", branches_[1].rfc},
                 {"dirdbf", (dbf_.path() / "new").string()},
                 {"apikey", branches_[1].apikey},
                 {"apihost", branches_.url()}})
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
  for (const Case& c : {Case{"POST", "/tolvane/v1/locations", NewLocationBody()}, Case{"PUT", key0, NewLocationBody()},
                        Case{"DELETE", key0, ""}, Case{"DELETE", "/tolvane/v1/locations/no-existe", ""},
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
                     "<event type=\"X\" time=\"20240307140509\"><action cmd=\"write\" tbl=\"clientes\"><flds "
                     "nombre=\"x\"></flds></action></event>",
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

// What a page open in a browser on this machine can send: a "simple"
// POST (text/plain, no preflight) with its own Origin, any method once its
// name points here (DNS rebinding: a Host of its own name). None of it
// changes anything; the plain JSON request of a program is still served,
// and the ERP's event posts are not held to these rules.
TEST_F(AdminRoutes, RequestsAWebPageCanMakeAreRefusedAndChangeNothing) {
  auto worker = Start(nullptr, true, json::array({"panel.sucursal.example"}));
  const std::string before = ReadFile(worker->dir() / "config.json");
  const std::string own = "127.0.0.1:" + std::to_string(worker->port());
  const std::string key0 = "/tolvane/v1/locations/" + branches_[0].apikey;

  struct Case {
    std::string name, method, path, body;
    httplib::Headers headers;
    int status;
    std::string msg;
  };
  const std::string create = NewLocationBody();
  const std::vector<Case> cases = {
      {"text/plain",
       "POST",
       "/tolvane/v1/locations",
       create,
       {{"Content-Type", "text/plain"}},
       415,
       "Se requiere Content-Type: application/json"},
      {"form",
       "PUT",
       key0,
       create,
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       415,
       "Se requiere Content-Type: application/json"},
      {"json look-alike",
       "POST",
       "/tolvane/v1/locations",
       create,
       {{"Content-Type", "application/jsonp"}},
       415,
       "Se requiere Content-Type: application/json"},
      {"foreign Origin",
       "POST",
       "/tolvane/v1/locations",
       create,
       {{"Origin", "http://ataque.example"}},
       403,
       "Acceso denegado"},
      {"Origin null", "PUT", key0, create, {{"Origin", "null"}}, 403, "Acceso denegado"},
      {"foreign Origin on DELETE", "DELETE", key0, "", {{"Origin", "https://ataque.example"}}, 403, "Acceso denegado"},
      {"https Origin of this host", "DELETE", key0, "", {{"Origin", "https://" + own}}, 403, "Acceso denegado"},
      {"rebound Host",
       "POST",
       "/tolvane/v1/locations",
       create,
       {{"Host", "ataque.example:8080"}},
       403,
       "Acceso denegado"},
      {"rebound Host on DELETE", "DELETE", key0, "", {{"Host", "ataque.example"}}, 403, "Acceso denegado"},
      {"rebound Host on the listing",
       "GET",
       "/tolvane/v1/locations",
       "",
       {{"Host", "ataque.example"}},
       403,
       "Acceso denegado"},
      {"rebound Host on the metrics",
       "GET",
       "/tolvane/v1/metrics",
       "",
       {{"Host", "ataque.example"}},
       403,
       "Acceso denegado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = Call(*worker, c.method, c.path, c.body, c.headers);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body.value("msg", ""), c.msg) << body;
  }
  EXPECT_EQ(ReadFile(worker->dir() / "config.json"), before);
  EXPECT_EQ(Call(*worker, "GET", "/tolvane/v1/locations").second["total"], 1);
  EXPECT_FALSE(std::filesystem::exists(worker->dir() / "status" / (branches_[1].Name() + ".json")));
  EXPECT_NE(
      worker->Logs().find("Acceso denegado a 127.0.0.1 para POST en la administracion de ubicaciones: Host ajeno"),
      std::string::npos);

  // The names of this machine, and the API's own origin, pass.
  std::vector<std::string> hosts = {"localhost:" + std::to_string(worker->port()), "panel.sucursal.example",
                                    "[::1]:8080"};
  if (!HostName().empty()) hosts.push_back(HostName());
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Call(*worker, "GET", "/tolvane/v1/locations", "", {{"Host", host}}).first, 200);
  }
  auto created = Call(*worker, "POST", "/tolvane/v1/locations", create,
                      {{"Content-Type", "application/json; charset=utf-8"}, {"Origin", "http://" + own}});
  EXPECT_EQ(created.first, 201) << created.second;

  // Event intake: any type, any Origin, any Host.
  auto posted = Call(*worker, "POST", "/tolvane/v1/events",
                     "<event type=\"X\" time=\"20240307140509\"><action cmd=\"write\" tbl=\"clientes\"><flds "
                     "nombre=\"x\"></flds></action></event>",
                     {{"X_ApiKey", branches_[0].apikey},
                      {"Content-Type", "text/plain"},
                      {"Origin", "http://ataque.example"},
                      {"Host", "ataque.example"}});
  EXPECT_EQ(posted.first, 201) << posted.second;
}

}  // namespace
}  // namespace zurt::test
