// Registering, changing and removing locations through the real
// zurtsync-http: the validation with the cloud, the answers, and the
// configuration file that the edits rewrite.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "app/cloud_link.h"
#include "routes/http_worker.h"
#include "support/processes.h"

namespace zurt::test {
namespace {

class LocationEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::make_unique<HttpWorker>(Branches::Config(json::array({branches_.Cia(0, dbf_.path())})));
  }

  json Request(size_t branch, const std::string& dirdbf) const {
    return {{"RFC", branches_[branch].rfc},
            {"DirDbf", dirdbf},
            {"apikey", branches_[branch].apikey},
            {"apihost", branches_.url() + "/"}};
  }
  std::string NewDbfDir(size_t branch) {
    auto d = dbf_.path() / ("new-" + std::to_string(branch));
    std::filesystem::create_directories(d);
    return d.string();
  }
  httplib::Result Send(const std::string& method, const std::string& path, const std::string& body) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.set_header("Content-Type", "application/json");
    return worker_->Client()->send(req);
  }
  // Status and parsed body of an answer.
  std::pair<int, json> Call(const std::string& method, const std::string& path, const std::string& body) {
    auto r = Send(method, path, body);
    EXPECT_TRUE(r);
    if (!r) return {0, nullptr};
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::vector<std::string> ConfiguredKeys() const {
    std::vector<std::string> keys;
    const json config = worker_->ConfigFile();
    for (const auto& c : config["cias"]) keys.push_back(c.value("apikey", ""));
    return keys;
  }

  // Members are destroyed in reverse order, so the worker process is ended before the branches and
  // the DBF directory it uses go away.
  TempDir dbf_{"zurt-dbf"};
  Branches branches_;
  std::unique_ptr<HttpWorker> worker_;
};

TEST_F(LocationEndpoints, RefusedRequestsChangeNothing) {
  const std::string configBefore = ReadFile(worker_->dir() / "config.json");
  const int closedPort = FreePort();
  auto with = [&](const char* key, json value) {
    json r = Request(1, NewDbfDir(1));
    r[key] = std::move(value);
    return r.dump();
  };
  struct Case {
    std::string name, body;
    int status;
    json expected;  // the whole answer
  };
  const std::string ruta = branches_.url() + "/sync/api/v2/sync/apikeyvalid";
  const std::vector<Case> cases = {
      {"not JSON", "{rfc:", 400, {{"msg", "Estructura de JSON incorrecta"}}},
      {"not an object", "[]", 400, {{"msg", "Estructura de JSON incorrecta"}}},
      {"rfc of the wrong type", with("rfc", 42), 400, {{"msg", "Estructura de JSON incorrecta"}}},
      {"rfc too short", with("rfc", "AAA0101AA1"), 400, {{"msg", "RFC incorrecto"}}},
      {"rfc too long", with("rfc", "AAAA0101010AA1"), 400, {{"msg", "RFC incorrecto"}}},
      {"rfc leaving ./status", with("rfc", "../../../etc"), 400, {{"msg", "RFC incorrecto"}}},
      {"rfc with a quote", with("rfc", "AAA010101A`1"), 400, {{"msg", "RFC incorrecto"}}},
      {"apihost without scheme",
       with("apihost", "127.0.0.1:" + std::to_string(closedPort)),
       400,
       {{"msg", "No hay conectividad con QELVAN"}}},
      {"apihost nobody listens on",
       with("apihost", "http://127.0.0.1:" + std::to_string(closedPort)),
       400,
       {{"msg", "No hay conectividad con QELVAN"}}},
      {"apihost that is no address",
       with("apihost", "http://[::zz]:x/"),
       400,
       {{"msg", "No hay conectividad con QELVAN"}}},
      {"key the cloud refuses",
       with("apikey", "clave-falsa"),
       400,
       {{"msg", "RFC, ApiKey o URL Incorrectos"}, {"ruta", ruta}, {"code", 401}}},
      {"rfc and key of different branches",
       with("rfc", branches_[0].rfc),
       400,
       {{"msg", "RFC, ApiKey o URL Incorrectos"}, {"ruta", ruta}, {"code", 401}}},
      // Refused before the validation call, which would carry the key in
      // clear (192.0.2.0/24 is for documentation: nothing is sent there).
      {"plain http to another host", with("apihost", "http://192.0.2.10:8080/"), 400, {{"msg", kCleartextCloudMsg}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = Call("POST", "/tolvane/v1/locations", c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.expected);
  }
  // A running key still goes through the validation: refused, it is 400.
  json running = Request(0, "x");
  running["rfc"] = branches_[1].rfc;
  auto [status, body] = Call("POST", "/tolvane/v1/locations", running.dump());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["msg"], "RFC, ApiKey o URL Incorrectos");

  // The same checks guard PUT.
  auto put = Call("PUT", "/tolvane/v1/locations/" + branches_[0].apikey, with("rfc", "../x"));
  EXPECT_EQ(put.first, 400);
  EXPECT_EQ(put.second["msg"], "RFC incorrecto");
  put = Call("PUT", "/tolvane/v1/locations/" + branches_[0].apikey, with("apihost", "http://qelvan.example"));
  EXPECT_EQ(put.first, 400);
  EXPECT_EQ(put.second["msg"], kCleartextCloudMsg);

  EXPECT_EQ(ReadFile(worker_->dir() / "config.json"), configBefore);
  auto list = Call("GET", "/tolvane/v1/locations", "");
  EXPECT_EQ(list.second["total"], 1);
  // No status file but the running location's (status/procesos holds the worker's own record).
  for (const auto& e : std::filesystem::directory_iterator(worker_->dir() / "status")) {
    if (e.path().filename() == "procesos") continue;
    EXPECT_EQ(e.path().filename().string().rfind(branches_[0].Name() + ".", 0), 0u) << e.path();
  }
  // The echo of each request hides its key.
  const std::string out = worker_->Stdout();
  EXPECT_NE(out.find("ZURT's request:\n"), std::string::npos);
  EXPECT_NE(out.find("\"apikey\":\"***\""), std::string::npos);
  EXPECT_EQ(out.find(branches_[1].apikey), std::string::npos) << out;
  EXPECT_EQ(out.find("clave-falsa"), std::string::npos);
}

TEST_F(LocationEndpoints, CreateUpdateAndDeleteKeepTheConfigurationInStep) {
  const auto& b1 = branches_[1];
  branches_.WillDrop(b1.Name());
  const std::string dir1 = NewDbfDir(1);

  auto created = Call("POST", "/tolvane/v1/locations", Request(1, dir1).dump());
  ASSERT_EQ(created.first, 201) << created.second;
  EXPECT_EQ(created.second,
            json({{"msg", "La ubicacion ha sido creada"}, {"name", b1.Name()}, {"X_ApiKey", b1.apikey}}));
  json cias = worker_->ConfigFile()["cias"];
  ASSERT_EQ(cias.size(), 2u);
  EXPECT_EQ(cias[1], json({{"name", b1.Name()},
                           {"dirdbf", dir1},
                           {"apihost", branches_.url() + "/"},
                           {"apikey", b1.apikey},
                           {"plugins", json::array()}}));
  EXPECT_EQ(Call("GET", "/tolvane/v1/locations/" + b1.apikey, "").first, 200);

  auto again = Call("POST", "/tolvane/v1/locations", Request(1, dir1).dump());
  EXPECT_EQ(again.first, 200);
  EXPECT_EQ(again.second, json({{"msg", "La ubicacion ya esta registrada"}, {"X_ApiKey", b1.apikey}}));

  // PUT under branch 1's key, with a new DBF directory.
  const std::string dir1b = NewDbfDir(11);
  auto changed = Call("PUT", "/tolvane/v1/locations/" + b1.apikey, Request(1, dir1b).dump());
  ASSERT_EQ(changed.first, 200) << changed.second;
  EXPECT_EQ(changed.second,
            json({{"msg", "La ubicacion ha sido Modificada"}, {"name", b1.Name()}, {"X_ApiKey", b1.apikey}}));
  cias = worker_->ConfigFile()["cias"];
  ASSERT_EQ(cias.size(), 2u);
  EXPECT_EQ(cias[1]["dirdbf"], dir1b);

  // PUT under branch 0's key with branch 1's body would make two locations
  // of one name: refused, and nothing changes.
  const std::string fileBefore = ReadFile(worker_->dir() / "config.json");
  auto cross = Call("PUT", "/tolvane/v1/locations/" + branches_[0].apikey, Request(1, dir1).dump());
  EXPECT_EQ(cross.first, 409);
  EXPECT_EQ(cross.second, json({{"msg", "Ya existe una ubicacion con ese nombre"}, {"name", b1.Name()}}));
  EXPECT_EQ(ReadFile(worker_->dir() / "config.json"), fileBefore);
  EXPECT_EQ(Call("GET", "/tolvane/v1/locations/" + branches_[0].apikey, "").first, 200);
  // So would a POST of branch 1 under its second key.
  json otherKey = Request(1, dir1);
  otherKey["apikey"] = b1.NewKey();
  auto twice = Call("POST", "/tolvane/v1/locations", otherKey.dump());
  EXPECT_EQ(twice.first, 409);
  EXPECT_EQ(twice.second, json({{"msg", "Ya existe una ubicacion con ese nombre"}, {"name", b1.Name()}}));
  EXPECT_EQ(ReadFile(worker_->dir() / "config.json"), fileBefore);
  EXPECT_EQ(Call("GET", "/tolvane/v1/locations/" + b1.NewKey(), "").first, 404);
  EXPECT_EQ(Call("GET", "/tolvane/v1/locations", "").second["total"], 2);

  auto removed = Call("DELETE", "/tolvane/v1/locations/" + b1.apikey, "");
  EXPECT_EQ(removed.first, 200);
  EXPECT_EQ(removed.second, json({{"msg", "Ubicacion eliminada"}}));
  EXPECT_EQ(ConfiguredKeys(), (std::vector<std::string>{branches_[0].apikey}));
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    auto gone = Call(method, "/tolvane/v1/locations/" + b1.apikey, Request(1, dir1).dump());
    EXPECT_EQ(gone.first, 404);
    EXPECT_EQ(gone.second, json({{"msg", "Ubicacion no existe"}}));
  }
  EXPECT_EQ(worker_->Stdout().find(b1.apikey), std::string::npos);
  EXPECT_EQ(worker_->Logs().find(b1.apikey), std::string::npos);
}

// A second installation (its own folder) on the same MySQL server can
// neither register a location whose database the first one owns, although
// the cloud accepts the request, nor move one of its own onto it: both
// installations would work one queue.
TEST_F(LocationEndpoints, ADatabaseOwnedByAnotherInstallationIsRefused) {
  HttpWorker other(Branches::Config(json::array({branches_.Cia(1, dbf_.path())})));
  const std::string configBefore = ReadFile(other.dir() / "config.json");
  const json expected = {{"msg", "La base de datos de esa ubicacion pertenece a otra instalacion"},
                         {"name", branches_[0].Name()}};
  auto refused = other.Client()->Post("/tolvane/v1/locations", Request(0, NewDbfDir(0)).dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(json::parse(refused->body, nullptr, false), expected);
  httplib::Request put;
  put.method = "PUT";
  put.path = "/tolvane/v1/locations/" + branches_[1].apikey;
  put.body = Request(0, NewDbfDir(0)).dump();
  put.set_header("Content-Type", "application/json");
  auto moved = other.Client()->send(put);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 409);
  EXPECT_EQ(json::parse(moved->body, nullptr, false), expected);

  EXPECT_EQ(ReadFile(other.dir() / "config.json"), configBefore);
  auto listed = other.Client()->Get("/tolvane/v1/locations");
  ASSERT_TRUE(listed);
  const json rows = json::parse(listed->body);
  EXPECT_EQ(rows["total"], 1);
  EXPECT_EQ(rows["rows"][0]["name"], branches_[1].Name());

  // The error log of the refusing installation names both.
  const std::string logs = other.Logs();
  for (const auto& dir : {worker_->dir(), other.dir()}) {
    std::string id = ReadFile(dir / "instalacion.id");
    id.pop_back();  // the line end
    EXPECT_NE(logs.find(id), std::string::npos) << id;
  }
  // The first installation's location goes on as before.
  EXPECT_EQ(Call("GET", "/tolvane/v1/locations/" + branches_[0].apikey, "").first, 200);
}

// The cloud gave the hub a new key: PUT under the old key with the new one
// in the body moves the location, hub flag and plug-ins included.
TEST(LocationUpdate, ANewKeyReplacesTheLocationKeepingHubFlagAndPlugins) {
  TempDir dbf{"zurt-dbf"};
  Branches branches;
  const BranchInfo& hub = branches[0];
  const std::string plugin = (BinDir() / "zurtsync-plugin-example").string();
  json cia = branches.Cia(0, dbf.path());
  cia["plugins"] = json::array({plugin});
  cia["zurtnubeconcentradora"] = true;
  const std::string hubDbf = cia["dirdbf"];
  HttpWorker worker(Branches::Config(json::array({cia})));
  ASSERT_EQ(Eventually(1, [&] { return ProcessesWithArgument(hubDbf); }), 1);
  const int oldPlugin = *PidsWithArgument(hubDbf).begin();

  httplib::Request req;
  req.method = "PUT";
  req.path = "/tolvane/v1/locations/" + hub.apikey;
  req.body = json({{"rfc", hub.rfc}, {"dirdbf", hubDbf}, {"apikey", hub.NewKey()}, {"apihost", branches.url()}}).dump();
  req.set_header("Content-Type", "application/json");
  auto r = worker.Client()->send(req);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body),
            json({{"msg", "La ubicacion ha sido Modificada"}, {"name", hub.Name()}, {"X_ApiKey", hub.NewKey()}}));

  json expected = {{"name", hub.Name()},
                   {"dirdbf", hubDbf},
                   {"apihost", branches.url()},
                   {"apikey", hub.NewKey()},
                   {"plugins", json::array({plugin})},
                   {"zurtnubeconcentradora", true}};
  EXPECT_EQ(worker.ConfigFile()["cias"], json::array({expected}));
  auto client = worker.Client();
  EXPECT_EQ(client->Get("/tolvane/v1/locations/" + hub.apikey)->status, 404);
  EXPECT_EQ(client->Get("/tolvane/v1/locations/" + hub.NewKey())->status, 200);
  EXPECT_EQ(json::parse(client->Get("/tolvane/v1/locations")->body)["total"], 1);
  // The new location runs the plug-in again; the old location's process ends.
  EXPECT_EQ(Eventually(0, [&] { return static_cast<int>(PidsWithArgument(hubDbf).count(oldPlugin)); }), 0);
  EXPECT_EQ(ProcessesWithArgument(hubDbf), 1);
  EXPECT_EQ(worker.Stdout().find(hub.apikey), std::string::npos);
}

// A create that waits on a slow cloud for its schema holds no lock that
// intake needs: events for a running location are stored meanwhile.
TEST_F(LocationEndpoints, IntakeGoesOnWhileACreateWaitsForItsSchema) {
  const auto& b1 = branches_[1];
  branches_.WillDrop(b1.Name());
  std::mutex mu;
  std::condition_variable cv;
  bool schemaAsked = false, released = false, timedOut = false;
  httplib::Server slow;
  slow.Post("/sync/api/v2/sync/apikeyvalid", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json({{"idubicacion", b1.id}}).dump(), "application/json");
  });
  slow.Get("/sync/api/v2/esquema/custom", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    schemaAsked = true;
    cv.notify_all();
    // Held until both answers below are in, or 15 s.
    timedOut = !cv.wait_for(lock, std::chrono::seconds(15), [&] { return released; });
    res.set_content(ReadFile(SourceDir() / "schemas" / "esquemazurt.json"), "application/json");
  });
  const int port = slow.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { slow.listen_after_bind(); });

  json body = Request(1, NewDbfDir(1));
  body["apihost"] = "http://127.0.0.1:" + std::to_string(port);
  std::pair<int, json> created;
  std::thread create([&] { created = Call("POST", "/tolvane/v1/locations", body.dump()); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return schemaAsked; }));
  }

  // The create is now starting its location: intake and the status of the
  // running location answer before the schema is released.
  auto stored = worker_->Client()->Post("/tolvane/v1/events", {{"X_ApiKey", branches_[0].apikey}},
                                        "<event type=\"X\" time=\"20240307140509\"><action cmd=\"write\" "
                                        "tbl=\"clientes\"><flds nombre=\"x\"></flds></action></event>",
                                        "application/xml");
  auto shown = worker_->Client()->Get("/tolvane/v1/locations/" + branches_[0].apikey);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  create.join();
  slow.stop();
  serving.join();

  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 201) << stored->body;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->status, 200);
  EXPECT_FALSE(timedOut) << "intake waited for the create";
  EXPECT_EQ(created.first, 201) << created.second;
  EXPECT_EQ(ConfiguredKeys(), (std::vector<std::string>{branches_[0].apikey, b1.apikey}));
}

TEST_F(LocationEndpoints, EditsThatFailAreAnswered500) {
  const auto& b1 = branches_[1];
  branches_.WillDrop(b1.Name());
  const std::string missing = (dbf_.path() / "no-existe").string();
  const std::string before = ReadFile(worker_->dir() / "config.json");

  auto create = Call("POST", "/tolvane/v1/locations", Request(1, missing).dump());
  EXPECT_EQ(create.first, 500);
  // The system's own message is answered as it is; it is in the error log too.
  EXPECT_EQ(create.second, json({{"msg", "Error al crear Ubicacion, por favor comprobar directorio y esquemas"},
                                 {"error", "El directorio de la ubicacion no existe o no es accesible"}}));
  EXPECT_NE(worker_->Logs().find("[" + b1.Name() +
                                 "] no se pudo crear la ubicacion: El directorio de la ubicacion "
                                 "no existe o no es accesible"),
            std::string::npos);
  EXPECT_EQ(ReadFile(worker_->dir() / "config.json"), before);

  // A start that fails in MySQL is answered with the fixed text: MySQL's own
  // names the server's databases. (Its owner record's table is not one here.)
  auto server = TempDatabase::OpenServer();
  ASSERT_TRUE(server->Exec("CREATE DATABASE " + QuoteIdent(b1.Name())).ok());
  ASSERT_TRUE(server->Exec("CREATE TABLE " + QuoteIdent(b1.Name()) + ".`eventos_instalacion` (`otra` INT)").ok());
  auto inMySQL = Call("POST", "/tolvane/v1/locations", Request(1, NewDbfDir(1)).dump());
  EXPECT_EQ(inMySQL.first, 500);
  EXPECT_EQ(inMySQL.second, json({{"msg", "Error al crear Ubicacion, por favor comprobar directorio y esquemas"},
                                  {"error", "no se pudo crear la ubicacion"}}));
  ASSERT_TRUE(server->Exec("DROP DATABASE " + QuoteIdent(b1.Name())).ok());

  auto update = Call("PUT", "/tolvane/v1/locations/" + branches_[0].apikey, Request(0, missing).dump());
  EXPECT_EQ(update.first, 500);
  EXPECT_EQ(update.second, json({{"msg", "Error al actualizar una ubicacion"}}));

  // A configuration file that can no longer be rewritten makes the removal fail.
  ASSERT_EQ(Call("POST", "/tolvane/v1/locations", Request(1, NewDbfDir(1)).dump()).first, 201);
  std::filesystem::remove(worker_->dir() / "config.json");
  std::filesystem::create_directory(worker_->dir() / "config.json");
  auto remove = Call("DELETE", "/tolvane/v1/locations/" + b1.apikey, "");
  EXPECT_EQ(remove.first, 500);
  EXPECT_EQ(remove.second, json({{"msg", "Error al borrar una ubicacion"}}));
}

// The validation call as a scripted cloud sees it, and the answers it cannot use.
TEST_F(LocationEndpoints, ValidationCallAndUnusableAnswers) {
  std::mutex mu;
  std::vector<httplib::Request> seen;
  std::atomic<int> mode{0};
  httplib::Server scripted;
  scripted.Post("/base/sync/api/v2/sync/apikeyvalid", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req);
    }
    switch (mode.load()) {
      case 0:
        res.set_content(R"({"idubicacion": "7"})", "application/json");
        break;
      case 1:
        res.set_content("[1]", "application/json");
        break;
      case 2:  // announces 100 bytes, sends 6 and drops the connection
        res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
          sink.write("{\"idub", 6);
          return false;
        });
        break;
    }
  });
  const int port = FreePort();
  std::thread serving([&] { scripted.listen("127.0.0.1", port); });
  while (!scripted.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  json body = {{"rfc", "AbC010101Xy9"},
               {"apikey", "k<1>&"},
               {"dirdbf", NewDbfDir(1)},
               {"apihost", "http://127.0.0.1:" + std::to_string(port) + "/base//"}};
  const std::pair<int, const char*> expected[] = {
      {500, "Error al recibir respuesta de QELVAN"},
      {500, "Error al recibir respuesta de QELVAN"},
      {500, "Problemas al leer el body"},
  };
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    mode = m;
    auto [status, answer] = Call("POST", "/tolvane/v1/locations", body.dump());
    EXPECT_EQ(status, expected[m].first);
    EXPECT_EQ(answer, json({{"msg", expected[m].second}}));
  }
  scripted.stop();
  serving.join();

  std::lock_guard lock(mu);
  ASSERT_FALSE(seen.empty());
  const httplib::Request& req = seen.front();
  // The RFC as given, in this key order; no key header of ours.
  EXPECT_EQ(json::parse(req.body), json({{"rfc", "AbC010101Xy9"}, {"apikey", "k<1>&"}}));
  EXPECT_EQ(req.body.rfind("{\"rfc\":", 0), 0u) << req.body;
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  for (const auto& [name, value] : req.headers) EXPECT_EQ(value.find("k<1>&"), std::string::npos) << name;
}

}  // namespace
}  // namespace zurt::test
