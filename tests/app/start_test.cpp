// Worker start-up against a real MariaDB, a scripted cloud on loopback, the
// automation stand-in on a real DBF folder and real plug-in processes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.h"
#include "erp/activex.h"
#include "qelvan/qelvan.h"
#include "store/status.h"
#include "support/test_certificates.h"
#include "utils/clock.h"

namespace zurt::test {
namespace {

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool TableExists(const std::string& db, const std::string& table) {
  auto rows = Server()->Query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?", {db, table});
  return rows.ok() && (*rows)[0][0] == "1";
}

TEST_F(AppTest, EmptyListStartsNothingAndCreatesTheStatusFolder) {
  WriteConfig(Config(json::array()));
  App app;

  testing::internal::CaptureStdout();
  Error err = app.StartLocations();
  std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_NE(out.find("Trabajando con 0 ubicaciones\n"), std::string::npos) << out;
  EXPECT_EQ(app.Locations().Size(), 0u);
  ASSERT_TRUE(fs::is_directory("status"));
  EXPECT_EQ(fs::status("status").permissions() & fs::perms::all, fs::perms(0700));
}

TEST_F(AppTest, MissingOrUnreadableConfigurationFails) {
  App app;
  EXPECT_FALSE(app.StartLocations().ok());  // no file at all
  WriteFile("config.json", "{\"cias\": [");
  EXPECT_FALSE(app.StartLocations().ok());
}

// The usual case: the base schema cannot be fetched (no download host), the
// cloud serves the whole schema as the custom one.
TEST_F(AppTest, StartsALocationFromTheCustomSchemaAlone) {
  ScriptedCloud cloud({{kCustomPath, Schema("esquemazurt.json")}});
  const std::string name = NewLocationName();
  json cia = Entry(name, "k1", cloud.url());
  cia["zurtnubeconcentradora"] = true;
  WriteConfig(Config(json::array({cia})));
  App app;
  WriteFile("status/" + name + ".json", R"({"received": {"success": {"id": 42}}})");

  testing::internal::CaptureStdout();
  Error err = app.StartLocations();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_NE(out.find("Trabajando con 1 ubicaciones\n"), std::string::npos) << out;

  auto loc = app.Locations().Get("k1");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->Name(), name);
  EXPECT_TRUE(loc->Concentradora());
  EXPECT_EQ(loc->Qelvan()->ApiKey, "k1");
  EXPECT_EQ(loc->Qelvan()->ApiHost, cloud.url());
  EXPECT_EQ(loc->Qelvan()->LastID, "42");
  EXPECT_EQ(loc->Activex()->DirDBF, Dbf());
  ASSERT_TRUE(loc->MySQL().MapTables);
  EXPECT_EQ(loc->Activex()->MapTables, loc->MySQL().MapTables);  // one map, shared
  EXPECT_FALSE(loc->MySQL().MapTables->count("eventosv2"));      // the program defines the queue, not the document
  EXPECT_TRUE(loc->MySQL().MapTables->count("clientes"));
  EXPECT_TRUE(loc->MySQL().CheckDataInSchema);
  EXPECT_TRUE(loc->EventPlugins().empty());
  EXPECT_EQ(cloud.hits(kCustomPath), 1);

  // The database and its tables come from the program (the queue) and the document.
  for (const char* table : {"eventosv2", "cia", "clientes", "arts", "trasp"})
    EXPECT_TRUE(TableExists(name, table)) << table;
  // The automation object was probed on the DBF folder.
  EXPECT_NE(ReadFile(fs::path(Dbf()) / "razad-journal.jsonl").find("\"setdbdir\""), std::string::npos);

  // Derived events of local runs get an ERP object of their own on the DBF folder.
  ASSERT_TRUE(loc->Activex()->NewProcessor);
  auto erp = loc->Activex()->NewProcessor(Dbf());
  ASSERT_TRUE(erp.ok()) << erp.error().message();
  EXPECT_TRUE((*erp)->ProcesaEventoV2("<evento-derivado/>").ok());
  (*erp)->Release();
  EXPECT_NE(ReadFile(fs::path(Dbf()) / "razad-journal.jsonl").find("evento-derivado"), std::string::npos);

  // Rows both processed and sent are deleted whenever the location starts.
  for (const char* row : {"('a', 1, 1)", "('b', 1, 0)", "('c', 0, 1)", "('d', 0, 0)"}) {
    ASSERT_TRUE(loc->MySQL().DB->Exec(std::string("INSERT INTO eventosv2 (xml, processed, sent) VALUES ") + row).ok());
  }
  ASSERT_TRUE(app.StartLocation(MakeCIA(name, "k1", cloud.url())).ok());
  auto left = loc->MySQL().DB->Query("SELECT xml FROM eventosv2 ORDER BY id");
  ASSERT_TRUE(left.ok()) << left.error().message();
  std::vector<std::string> xmls;
  for (auto& row : *left) xmls.push_back(*row[0]);
  EXPECT_EQ(xmls, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_NE(app.Locations().Get("k1"), loc);  // the new start replaced the entry
}

// The base schema over HTTPS from the configured download host, trusting
// the configured CA file, merged with the custom schema.
TEST_F(AppTest, AppliesTheBaseSchemaFromTheDownloadHostAndTheCustomOne) {
  auto p = [&](const char* f) { return (work_.path() / f).string(); };
  ASSERT_TRUE(MakeTestCertificates(work_.path()));
  ScriptedCloud download({{kBasePath, Schema("esquemazurt.json")}}, p("srv.pem"), p("srv.key"));
  ScriptedCloud cloud({{kCustomPath, Schema("custom.json")}});

  const std::string name = NewLocationName(), other = NewLocationName();
  json cfg = Config(json::array({Entry(name, "k1", cloud.url()), Entry(other, "k2", cloud.url())}));
  cfg["DownloadHost"] = "localhost:" + std::to_string(download.port());
  cfg["downloadcafile"] = p("ca.pem");
  WriteConfig(cfg);
  App app;

  ASSERT_TRUE(app.StartLocations().ok());
  auto loc = app.Locations().Get("k1");
  ASSERT_TRUE(loc);
  EXPECT_EQ(download.hits(kBasePath), 1);  // one download serves every location of the start-up
  for (const std::string& db : {name, other}) {
    EXPECT_TRUE(TableExists(db, "eventosv2"));   // base
    EXPECT_TRUE(TableExists(db, "vendedores"));  // custom
  }
  EXPECT_TRUE(loc->MySQL().MapTables->count("cia"));
  EXPECT_TRUE(loc->MySQL().MapTables->count("vendedores"));
  // Both locations loaded the same documents: one map serves them.
  EXPECT_EQ(app.Locations().Get("k2")->MySQL().MapTables, loc->MySQL().MapTables);

  // Both documents are kept beside the status file...
  EXPECT_EQ(ReadFile("status/" + name + ".base.json"), Schema("esquemazurt.json"));
  EXPECT_EQ(ReadFile("status/" + name + ".custom.json"), Schema("custom.json"));
  // ...and a later start that reaches neither server starts from them.
  const std::string closed = "127.0.0.1:" + std::to_string(FreePort());
  cfg["cias"][0]["apihost"] = "http://" + closed;
  cfg["DownloadHost"] = closed;
  WriteConfig(cfg);
  App offline;
  ASSERT_TRUE(offline.StartLocations().ok());
  auto again = offline.Locations().Get("k1");
  ASSERT_TRUE(again);
  auto tables = [](const Location& l) {
    std::vector<std::string> names;
    for (const auto& [table, columns] : *l.MySQL().MapTables)
      names.push_back(table + "/" + std::to_string(columns.size()));
    return names;
  };
  EXPECT_EQ(tables(*again), tables(*loc));
  const std::string services = ReadFile("logs/" + LocalDate(Clock::now()) + ".services.log");
  for (const char* kind : {"base", "custom"}) {
    EXPECT_NE(services.find(std::string("se usa la copia guardada en ./status/") + name + "." + kind + ".json"),
              std::string::npos)
        << services;
  }
  EXPECT_EQ(ReadFile("status/" + name + ".custom.json"), Schema("custom.json"));
}

// The start-up shares one base download among its locations, failure
// included; but a location tried again ten seconds later asks again, and
// gets the document if the server has come back meanwhile.
TEST_F(AppTest, ARetriedLocationDownloadsTheBaseSchemaAgain) {
  auto p = [&](const char* f) { return (work_.path() / f).string(); };
  ASSERT_TRUE(MakeTestCertificates(work_.path()));
  ScriptedCloud download({}, p("srv.pem"), p("srv.key"));  // 404 for now
  ScriptedCloud cloud({});
  const std::string name = NewLocationName();
  json cfg = Config(json::array({Entry(name, "k1", cloud.url())}));
  cfg["DownloadHost"] = "localhost:" + std::to_string(download.port());
  cfg["downloadcafile"] = p("ca.pem");
  WriteConfig(cfg);
  App app;

  // Both documents appear while the first attempt waits out its ten seconds.
  std::thread servers([&] {
    const auto limit = std::chrono::steady_clock::now() + 30s;  // a start that never asks still ends the test
    while (cloud.hits(kCustomPath) == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
    download.Serve(kBasePath, Schema("esquemazurt.json"));
    cloud.Serve(kCustomPath, Schema("custom.json"));
  });
  Error err = app.StartLocations();
  servers.join();

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(download.hits(kBasePath), 2);
  EXPECT_TRUE(TableExists(name, "eventosv2"));  // base
  EXPECT_TRUE(ReadFile("status/" + name + ".base.json") == Schema("esquemazurt.json"));
}

TEST_F(AppTest, AStartWithoutAnySchemaFailsWithTheCustomMessage) {
  ScriptedCloud cloud({});  // 404 for the custom schema; no download host
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array()));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());

  Error err = app.StartLocation(MakeCIA(name, "k1", cloud.url()));

  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("Falla al obtener el esquema custon: ", 0), 0u) << err.message();
  EXPECT_EQ(app.Locations().Size(), 0u);
}

// Without downloadhost the base schema is the one installed beside the
// programs. Without that either, and a custom schema with no table, the
// location could apply nothing: it is refused before anything is made.
TEST_F(AppTest, WithoutADownloadHostTheInstalledBaseSchemaServesAndNoLocationIsMadeWithoutASchema) {
  ScriptedCloud cloud({{kCustomPath, R"({"tablas": []})"}});
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array()));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  auto databaseExists = [&] {
    auto rows = Server()->Query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {name});
    return rows.ok() && (*rows)[0][0] == "1";
  };

  Error refused = app.CreateLocation(MakeCIA(name, "k1", cloud.url()));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find(NoSchemaText(name)), std::string::npos) << refused.message();
  EXPECT_EQ(app.Locations().Size(), 0u);
  EXPECT_EQ(ReadConfig()["cias"], json::array());
  EXPECT_FALSE(databaseExists());
  EXPECT_FALSE(fs::exists("status/" + name + ".custom.json"));
  EXPECT_FALSE(fs::exists("status/" + name + ".json"));

  WriteFile(kInstalledBaseSchema, Schema("esquemazurt.json"));
  cloud.Serve(kCustomPath, Schema("custom.json"));
  Error created = app.CreateLocation(MakeCIA(name, "k1", cloud.url()));
  ASSERT_TRUE(created.ok()) << created.message();
  EXPECT_TRUE(TableExists(name, "eventosv2"));   // installed base
  EXPECT_TRUE(TableExists(name, "vendedores"));  // custom
  const std::string services = ReadFile("logs/" + LocalDate(Clock::now()) + ".services.log");
  EXPECT_EQ(Count(services, "[" + name +
                                "] Sin esquema base de descarga (downloadhost no esta configurado); se usa "
                                "el esquema base instalado esquemazurt.json"),
            1)
      << services;
  // No download host is not a failure of the download.
  EXPECT_EQ(ReadFile("logs/" + LocalDate(Clock::now()) + ".error.log").find("Falla al obtener el esquema base"),
            std::string::npos);
}

TEST_F(AppTest, TheDbfPathMustExistButMayBeAFile) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  WriteConfig(Config(json::array()));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  WriteFile(work_.path() / "a-file", "x");

  CIA missing = MakeCIA(NewLocationName(), "k1", cloud.url());
  missing.DirDBF = (work_.path() / "no-such-dir").string();
  Error err = app.StartLocation(missing);
  EXPECT_EQ(err.message(), "El directorio de la ubicacion no existe o no es accesible");
  EXPECT_FALSE(fs::exists("status/" + missing.Name + ".json"));

  // A file passes the check; it is the automation object that refuses it.
  CIA file = MakeCIA(NewLocationName(), "k2", cloud.url());
  file.DirDBF = (work_.path() / "a-file").string();
  err = app.StartLocation(file);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message(), "El directorio de la ubicacion no existe o no es accesible");
  EXPECT_TRUE(fs::exists("status/" + file.Name + ".json"));
  EXPECT_TRUE(TableExists(file.Name, "eventosv2"));
  EXPECT_EQ(app.Locations().Size(), 0u);

  Result<bool> none = pathOrFileExists("");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// A cloud address that would carry the key in clear over the network is
// not started, without retries (no wait can change it), and asks nothing of
// that address; the other locations start.
TEST_F(AppTest, ALocationWhoseCloudIsPlainHttpOffLoopbackDoesNotStart) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string clear = NewLocationName(), local = NewLocationName();
  // 192.0.2.0/24 is reserved for documentation: nothing is sent there.
  WriteConfig(
      Config(json::array({Entry(clear, "k-claro", "http://192.0.2.10:8080"), Entry(local, "k1", cloud.url())})));
  App app;

  testing::internal::CaptureStdout();
  const auto started = std::chrono::steady_clock::now();
  Error err = app.StartLocations();
  const auto took = std::chrono::steady_clock::now() - started;
  std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_NE(out.find("Trabajando con 1 ubicaciones\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Esperando"), std::string::npos) << out;
  EXPECT_LT(took, 9s);
  EXPECT_FALSE(app.Locations().Get("k-claro"));
  EXPECT_TRUE(app.Locations().Get("k1"));
  EXPECT_FALSE(fs::exists("status/" + clear + ".json"));
  const std::string errors = ReadFile("logs/" + LocalDate(Clock::now()) + ".error.log");
  EXPECT_NE(errors.find("[" + clear + "] La direccion de QELVAN usa http sin cifrar"), std::string::npos) << errors;
  EXPECT_NE(errors.find("\"permitirhttp\": true"), std::string::npos) << errors;

  // A start asked for directly (an edit) fails with the same text.
  Error direct = app.StartLocation(MakeCIA(clear, "k-claro", "http://192.0.2.10:8080"));
  ASSERT_FALSE(direct.ok());
  EXPECT_NE(direct.message().find("permitirhttp"), std::string::npos) << direct.message();
}

TEST_F(AppTest, TwoEntriesWithOneKeyCountOnce) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string first = NewLocationName(), second = NewLocationName();
  WriteConfig(Config(json::array({Entry(first, "same", cloud.url()), Entry(second, "same", cloud.url())})));
  App app;

  testing::internal::CaptureStdout();
  Error err = app.StartLocations();
  std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_NE(out.find("Trabajando con 1 ubicaciones\n"), std::string::npos) << out;
  ASSERT_TRUE(app.Locations().Get("same"));
  EXPECT_EQ(app.Locations().Get("same")->Name(), second);
  EXPECT_TRUE(TableExists(first, "eventosv2"));  // both were started
  // The replaced location let go of its pool.
  EXPECT_EQ(Eventually(0, [&] { return ConnectionsTo(first); }), 0);
}

TEST_F(AppTest, StartsAndConfiguresItsPlugins) {
  ASSERT_TRUE(fs::exists(ExamplePlugin())) << ExamplePlugin();
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array({Entry(name, "k1", cloud.url(), {ExamplePlugin(), ExamplePlugin()})})));
  App app;

  ASSERT_TRUE(app.StartLocations().ok());

  auto loc = app.Locations().Get("k1");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->Plugins(), (std::vector<std::string>{ExamplePlugin(), ExamplePlugin()}));
  ASSERT_EQ(loc->EventPlugins().size(), 2u);
  EXPECT_TRUE(loc->EventPlugins()[1]->PreEventoMySql({"local", "FAC", "<e/>"}).ok());
  EXPECT_EQ(ProcessesWithArgument(Dbf()), 2);
  std::string calls = ReadFile(fs::path(Dbf()) / "plugin-ejemplo.log");
  EXPECT_EQ(Count(calls, "SetConfigActivex " + Dbf()), 2);
  EXPECT_EQ(Count(calls, "SetConfigMySQL " + Mysql().user + "@" + Mysql().host + ":" + Mysql().port + "/" + name), 2);
}

// A plug-in that cannot be started fails the attempt like any other step,
// and the attempt leaves nothing running: neither the plug-ins started
// before it nor its pool.
TEST_F(AppTest, APluginThatDoesNotStartFailsTheAttemptAndLeavesNothingRunning) {
  ASSERT_TRUE(fs::exists(ExamplePlugin())) << ExamplePlugin();
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const fs::path silent = work_.path() / "silent-plugin";
  WriteFile(silent, "#!/bin/sh\nexit 3\n");
  fs::permissions(silent, fs::perms::owner_all);
  WriteConfig(Config(json::array()));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());

  CIA cia = MakeCIA(NewLocationName(), "k1", cloud.url());
  cia.Plugins = {ExamplePlugin(), silent.string()};
  Error err = app.StartLocation(cia);

  ASSERT_FALSE(err.ok());
  EXPECT_EQ(app.Locations().Size(), 0u);
  EXPECT_NE(ReadFile(fs::path(Dbf()) / "plugin-ejemplo.log").find("SetConfigMySQL"), std::string::npos);
  EXPECT_EQ(Eventually(0, [&] { return ProcessesWithArgument(Dbf()); }), 0);
  EXPECT_EQ(Eventually(0, [&] { return ConnectionsTo(cia.Name); }), 0);
}

// Slow: runs the whole minute of retries.
TEST_F(AppTest, AMissingPluginIsRetriedForAMinuteThenStartUpGivesUp) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string failing = NewLocationName(), later = NewLocationName();
  const std::string missing = (work_.path() / "no-such-plugin").string();
  WriteConfig(Config(json::array({Entry(failing, "k1", cloud.url(), {missing}), Entry(later, "k2", cloud.url())})));
  App app;

  testing::internal::CaptureStdout();
  auto began = std::chrono::steady_clock::now();
  Error err = app.StartLocations();
  auto took = std::chrono::steady_clock::now() - began;
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(err.message(),
            "Ya se excedio el tiempo limite para iniciar CIA: " + failing + " *** Ver Log de Errores***");
  EXPECT_GT(took, 60s);
  // Attempts at about 0, 10, ..., 50 s, each followed by the countdown.
  EXPECT_GE(Count(out, "[" + failing + "] No se encontro el plugin configurado: "), 6) << out;
  const std::string countdown =
      "\rEsperando 9 segundos\rEsperando 8 segundos\rEsperando 7 segundos"
      "\rEsperando 6 segundos\rEsperando 5 segundos\rEsperando 4 segundos"
      "\rEsperando 3 segundos\rEsperando 2 segundos\rEsperando 1 segundos"
      "\rEsperando 0 segundos\n";
  EXPECT_EQ(Count(out, countdown), 6) << out;
  EXPECT_EQ(out.find("Trabajando con"), std::string::npos);
  EXPECT_EQ(app.Locations().Size(), 0u);
  EXPECT_FALSE(fs::exists("status/" + later + ".json"));  // the next CIA was never tried
}

}  // namespace
}  // namespace zurt::test
