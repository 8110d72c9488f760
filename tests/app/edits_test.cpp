// Registry edits of the HTTP API: the running registry and the `cias` list
// of the configuration file kept in step, and the lifetime of the
// locations they drop.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace zurt::test {
namespace {

TEST_F(AppTest, CreateAppendsFiveKeysAndWritesTheRestBackUnchanged) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const auto& my = Mysql();
  json original = {
      {"PortSrv", 8080},
      {"MySQL", {{"Host", my.host}, {"Port", my.port}, {"User", my.user}, {"Pswd", my.password}}},
      {"Extra", {{"Nested", "x"}}},
      {"CIAS",
       json::array(
           {{{"Name", "vieja"}, {"ApiKey", "k0"}, {"DirDBF", "/ningun/lado"}, {"ZurtNubeConcentradora", true}}})}};
  WriteConfig(original);
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  const std::string name = NewLocationName();

  CIA cia = MakeCIA(name, "k1", cloud.url());
  cia.RiruZazeConcentradora = true;  // never written
  Error err = app.CreateLocation(cia);

  ASSERT_TRUE(err.ok()) << err.message();
  json file = ReadConfig();
  std::vector<std::string> keys;
  for (auto& [key, value] : file.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"portsrv", "mysql", "extra", "cias"}));
  EXPECT_EQ(file["portsrv"], 8080);
  EXPECT_EQ(file["mysql"], (json{{"host", my.host}, {"port", my.port}, {"user", my.user}, {"pswd", my.password}}));
  EXPECT_EQ(file["extra"], (json{{"nested", "x"}}));
  ASSERT_EQ(file["cias"].size(), 2u);
  EXPECT_EQ(file["cias"][0], original["CIAS"][0]);
  EXPECT_EQ(file["cias"][1].dump(), Entry(name, "k1", cloud.url()).dump());  // five keys, in this order

  ASSERT_TRUE(app.Locations().Get("k1"));
  ASSERT_EQ(app.Config().CIAS.size(), 2u);
  EXPECT_EQ(app.Config().CIAS[1].Name, name);
  EXPECT_FALSE(app.Config().CIAS[1].RiruZazeConcentradora);
}

TEST_F(AppTest, OnlyAConfigurationWithACiasListTakesAFirstLocation) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  struct Case {
    const char* what;
    json cias;
    bool takes;
  };
  for (const Case& c :
       {Case{"no cias", nullptr, false}, Case{"cias a record", {{"name", "x"}, {"apikey", "k9"}}, false},
        Case{"empty list", json::array(), true}}) {
    SCOPED_TRACE(c.what);
    WriteConfig(Config(c.cias));
    const std::string before = ReadFile("config.json");
    App app;
    ASSERT_TRUE(app.OpenConfig().ok());
    const std::string name = NewLocationName();

    Error err = app.CreateLocation(MakeCIA(name, "k1", cloud.url()));

    EXPECT_EQ(err.ok(), c.takes) << err.message();
    EXPECT_EQ(bool(app.Locations().Get("k1")), c.takes);
    if (c.takes) {
      EXPECT_EQ(ReadConfig()["cias"], json::array({Entry(name, "k1", cloud.url())}));
    } else {
      EXPECT_EQ(ReadFile("config.json"), before);
      EXPECT_EQ(ConnectionsTo(name), 0);  // nothing was started
    }
  }
}

TEST_F(AppTest, AFailingCreateLeavesTheFileAsItWas) {
  ScriptedCloud cloud({});  // no schema at all: the start fails
  WriteConfig(Config(json::array({Entry("otra", "k0", cloud.url())})));
  const std::string before = ReadFile("config.json");
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());

  Error err = app.CreateLocation(MakeCIA(NewLocationName(), "k1", cloud.url()));

  EXPECT_EQ(err.message().rfind("Falla al obtener el esquema custon: ", 0), 0u) << err.message();
  EXPECT_EQ(ReadFile("config.json"), before);
  EXPECT_EQ(app.Locations().Size(), 0u);
}

// An update never grants the hub flag and never takes it away: the new
// location and its entry in the file keep the flag of the one replaced.
TEST_F(AppTest, UpdatingKeepsTheHubFlagOfTheLocationItReplaces) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  for (bool hub : {true, false}) {
    SCOPED_TRACE(hub ? "hub" : "not the hub");
    const std::string name = NewLocationName();
    json entry = Entry(name, "k1", cloud.url());
    if (hub) entry["zurtnubeconcentradora"] = true;
    WriteConfig(Config(json::array({entry})));
    App app;
    ASSERT_TRUE(app.StartLocations().ok());
    auto before = app.Locations().Get("k1");
    ASSERT_TRUE(before && before->Concentradora() == hub);

    CIA changed = MakeCIA(name, "k1", cloud.url());
    changed.RiruZazeConcentradora = true;  // asked for, never granted
    Error err = app.UpdateLocation("k1", changed);

    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(ReadConfig()["cias"], json::array({entry}));
    auto after = app.Locations().Get("k1");
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->Concentradora(), hub);
    EXPECT_EQ(app.Config().CIAS.at(0).RiruZazeConcentradora, hub);
  }
}

// An update keeps the plug-ins the location runs with: the new entry names
// them and the new location starts them again; the old processes end once
// nobody uses the old location any more.
TEST_F(AppTest, UpdatingKeepsTheRunningPlugins) {
  ASSERT_TRUE(fs::exists(ExamplePlugin())) << ExamplePlugin();
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array({Entry(name, "k1", cloud.url(), {ExamplePlugin()})})));
  App app;
  ASSERT_TRUE(app.StartLocations().ok());
  ASSERT_EQ(ProcessesWithArgument(Dbf()), 1);
  auto inUse = app.Locations().Snapshot();  // a routine still working on the old location

  CIA changed = MakeCIA(name, "k1", cloud.url() + "/");  // the API passes no plug-ins
  Error err = app.UpdateLocation("k1", changed);

  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(ReadConfig()["cias"], json::array({Entry(name, "k1", cloud.url() + "/", {ExamplePlugin()})}));
  auto now = app.Locations().Get("k1");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Plugins(), std::vector<std::string>{ExamplePlugin()});
  ASSERT_EQ(now->EventPlugins().size(), 1u);
  EXPECT_TRUE(now->EventPlugins()[0]->PostEventoMySql({"local", "FAC", "<e/>"}).ok());

  // The old location still serves whoever holds it...
  ASSERT_EQ(inUse.size(), 1u);
  EXPECT_TRUE(inUse[0].second->EventPlugins()[0]->PreEventoMySql({"local", "FAC", "<e/>"}).ok());
  EXPECT_EQ(ProcessesWithArgument(Dbf()), 2);
  // ...and is released with its last user.
  inUse.clear();
  EXPECT_EQ(Eventually(1, [&] { return ProcessesWithArgument(Dbf()); }), 1);
}

// A new key replaces the location under the old one: one entry, one
// registry entry, the plug-ins carried over and the old processes ended.
TEST_F(AppTest, UpdatingToANewKeyReplacesTheOldLocation) {
  ASSERT_TRUE(fs::exists(ExamplePlugin())) << ExamplePlugin();
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  json other = Entry("otra", "k9", cloud.url());
  json hub = Entry(name, "k1", cloud.url(), {ExamplePlugin()});
  hub["zurtnubeconcentradora"] = true;
  WriteConfig(Config(json::array({hub, other})));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  CIA started = MakeCIA(name, "k1", cloud.url());
  started.Plugins = {ExamplePlugin()};
  started.RiruZazeConcentradora = true;
  ASSERT_TRUE(app.StartLocation(started).ok());
  ASSERT_EQ(ProcessesWithArgument(Dbf()), 1);

  Error err = app.UpdateLocation("k1", MakeCIA(name, "k2", cloud.url()));

  ASSERT_TRUE(err.ok()) << err.message();
  json moved = Entry(name, "k2", cloud.url(), {ExamplePlugin()});
  moved["zurtnubeconcentradora"] = true;
  EXPECT_EQ(ReadConfig()["cias"], json::array({other, moved}));
  EXPECT_FALSE(app.Locations().Get("k1"));
  auto now = app.Locations().Get("k2");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->Concentradora());
  EXPECT_EQ(now->Plugins(), std::vector<std::string>{ExamplePlugin()});
  EXPECT_EQ(app.Locations().Size(), 1u);
  EXPECT_EQ(Eventually(1, [&] { return ProcessesWithArgument(Dbf()); }), 1);
}

TEST_F(AppTest, AnUpdateThatCannotStartLeavesTheOldLocationRunning) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array({Entry(name, "k1", cloud.url())})));
  App app;
  ASSERT_TRUE(app.StartLocations().ok());
  auto before = app.Locations().Get("k1");
  const std::string file = ReadFile("config.json");

  CIA broken = MakeCIA(name, "k2", cloud.url());
  broken.DirDBF = (work_.path() / "no-existe").string();
  EXPECT_FALSE(app.UpdateLocation("k1", broken).ok());

  EXPECT_EQ(app.Locations().Get("k1"), before);
  EXPECT_FALSE(app.Locations().Get("k2"));
  EXPECT_EQ(ReadFile("config.json"), file);
}

TEST_F(AppTest, RemovingStopsThePluginsAndClosesThePoolOnceUnused) {
  ASSERT_TRUE(fs::exists(ExamplePlugin())) << ExamplePlugin();
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array({Entry(name, "k1", cloud.url(), {ExamplePlugin()})})));
  App app;
  ASSERT_TRUE(app.StartLocations().ok());
  std::shared_ptr<Location> held = app.Locations().Get("k1");  // a request in flight
  ASSERT_GT(ConnectionsTo(name), 0);

  CIA byKey;
  byKey.ApiKey = "k1";  // only the key counts
  ASSERT_TRUE(app.RemoveLocation(byKey).ok());

  EXPECT_EQ(ReadConfig()["cias"], json::array());
  EXPECT_FALSE(app.Locations().Get("k1"));
  EXPECT_TRUE(app.Config().CIAS.empty());
  EXPECT_TRUE(held->MySQL().DB->Ping().ok());
  EXPECT_EQ(ProcessesWithArgument(Dbf()), 1);

  held.reset();
  EXPECT_EQ(Eventually(0, [&] { return ProcessesWithArgument(Dbf()); }), 0);
  EXPECT_EQ(Eventually(0, [&] { return ConnectionsTo(name); }), 0);
}

TEST_F(AppTest, RemoveMatchesOnlyTheLowerCaseKeyAndEveryEntryWithIt) {
  json mixed = {{"name", "m"}, {"ApiKey", "k1"}};
  json a = {{"name", "a"}, {"apikey", "k1"}}, b = {{"name", "b"}, {"apikey", "k1"}};
  json other = {{"name", "c"}, {"apikey", "k2"}};
  WriteConfig(Config(json::array({mixed, a, b, other})));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  app.Locations().Put("k1", std::make_shared<Location>());
  app.Locations().Put("k2", std::make_shared<Location>());

  CIA k1;
  k1.ApiKey = "k1";
  ASSERT_TRUE(app.RemoveLocation(k1).ok());

  EXPECT_EQ(ReadConfig()["cias"], json::array({mixed, other}));
  EXPECT_FALSE(app.Locations().Get("k1"));
  EXPECT_TRUE(app.Locations().Get("k2"));

  // Only the mixed-case entry names k1 now: nothing matches, the registry
  // keeps what it has, and the file is still written.
  app.Locations().Put("k1", std::make_shared<Location>());
  fs::remove("config.json");
  ASSERT_TRUE(app.RemoveLocation(k1).ok());
  EXPECT_TRUE(app.Locations().Get("k1"));
  EXPECT_EQ(ReadConfig()["cias"], json::array({mixed, other}));
}

TEST_F(AppTest, EditsFailWithoutACiasList) {
  WriteConfig(Config(nullptr));
  const std::string before = ReadFile("config.json");
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  app.Locations().Put("k1", std::make_shared<Location>());
  CIA k1;
  k1.ApiKey = "k1";

  EXPECT_FALSE(app.RemoveLocation(k1).ok());
  EXPECT_FALSE(app.UpdateLocation("k1", k1).ok());
  EXPECT_TRUE(app.Locations().Get("k1"));
  EXPECT_EQ(ReadFile("config.json"), before);
}

}  // namespace
}  // namespace zurt::test
