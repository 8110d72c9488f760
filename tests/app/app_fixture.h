// What the start-up and registry-edit tests share: a working folder of
// their own (./config.json, ./status, ./logs), an ERP data folder for the
// automation stand-in, a scripted cloud on loopback serving schema
// documents (support/scripted_cloud.h), location names that are fresh database names, and ways to see
// from outside whether a location's plug-in processes and pool are alive.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "plugin-interface/event_plugin.h"
#include "support/processes.h"
#include "support/scripted_cloud.h"
#include "support/test_env.h"

namespace zurt::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

inline constexpr const char* kCustomPath = "/sync/api/v2/esquema/custom";
inline constexpr const char* kBasePath = "/download/zurt-sync/esquemazurt.json";

inline std::string Schema(const std::string& file) { return ReadFile(SourceDir() / "schemas" / file); }

// The local event table (the program's own: the entry is skipped) and one
// small mirror table: enough for a location to start quickly.
inline const std::string kEventosOnly =
    R"({"tables": [{"name": "eventosv2", "columns": [
        {"field": "id", "type": "bigint", "extra": "NOT NULL AUTO_INCREMENT"},
        {"field": "xml", "type": "longtext"},
        {"field": "processed", "type": "tinyint", "extra": "NOT NULL DEFAULT 0"},
        {"field": "sent", "type": "tinyint", "extra": "NOT NULL DEFAULT 0"}],
      "indexes": [{"name": "primary", "flds": "id"}]},
      {"name": "demo", "columns": [{"field": "id", "type": "int"}]}]})";

inline std::shared_ptr<DB> Server() { return TempDatabase::OpenServer(); }

// Client connections the server holds on database `name`.
inline int ConnectionsTo(const std::string& name) {
  auto rows = Server()->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ?", {name});
  EXPECT_TRUE(rows.ok()) << rows.error().message();
  return rows.ok() ? std::stoi(*(*rows)[0][0]) : -1;
}

inline std::string ExamplePlugin() { return (BinDir() / "zurtsync-plugin-example").string(); }

// Each test works in a folder of its own. Location names are database
// names: each comes from a TempDatabase (dropped at the end) whose database
// is dropped again at once, so that start-up has to create it.
class AppTest : public ::testing::Test {
 protected:
  AppTest() : cwd_(work_.path()) {}

  std::string NewLocationName() {
    dbs_.push_back(std::make_unique<TempDatabase>("zapp"));
    const std::string& name = dbs_.back()->name();
    auto dropped = Server()->Exec("DROP DATABASE " + QuoteIdent(name));
    EXPECT_TRUE(dropped.ok()) << dropped.error().message();
    return name;
  }

  // A CIA entry as the configuration file holds it.
  json Entry(const std::string& name, const std::string& apiKey, const std::string& apiHost,
             std::vector<std::string> plugins = {}) const {
    return json{{"name", name},
                {"dirdbf", dbf_.path().string()},
                {"apihost", apiHost},
                {"apikey", apiKey},
                {"plugins", plugins}};
  }

  // A configuration with the test server's MySQL settings and `cias`
  // (absent when null).
  json Config(const json& cias) const {
    const auto& my = Mysql();
    json cfg = {{"portsrv", "8080"},
                {"mysql", {{"host", my.host}, {"port", my.port}, {"user", my.user}, {"pswd", my.password}}}};
    if (!cias.is_null()) cfg["cias"] = cias;
    return cfg;
  }

  void WriteConfig(const json& cfg) { WriteFile("config.json", cfg.dump(2)); }
  json ReadConfig() const { return json::parse(ReadFile("config.json")); }

  CIA MakeCIA(const std::string& name, const std::string& apiKey, const std::string& apiHost) const {
    CIA cia;
    cia.Name = name;
    cia.DirDBF = dbf_.path().string();
    cia.ApiHost = apiHost;
    cia.ApiKey = apiKey;
    return cia;
  }

  std::string Dbf() const { return dbf_.path().string(); }

  TempDir work_{"zapp-work"};
  ScopedCwd cwd_;
  TempDir dbf_{"zapp-dbf"};
  std::vector<std::unique_ptr<TempDatabase>> dbs_;
};

}  // namespace zurt::test
