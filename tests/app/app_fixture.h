// What the start-up and registry-edit tests share: a working folder of
// their own (./config.json, ./status, ./logs), an ERP data folder for the
// automation stand-in, a scripted cloud on loopback serving schema
// documents, location names that are fresh database names, and ways to see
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
#include "support/test_env.h"

namespace zurt::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

inline constexpr const char* kCustomPath = "/sync/api/v2/esquema/custom";
inline constexpr const char* kBasePath = "/download/zurt-sync/esquemazurt.json";

// A GET-only server on 127.0.0.1 answering each scripted path with its
// document; other paths get 404. With a certificate it speaks HTTPS.
class ScriptedCloud {
 public:
  ScriptedCloud(std::map<std::string, std::string> documents, const std::string& certFile = "",
                const std::string& keyFile = "")
      : documents_(std::move(documents)) {
    if (certFile.empty()) srv_ = std::make_unique<httplib::Server>();
    else srv_ = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    srv_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      auto it = documents_.find(req.path);
      if (it == documents_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~ScriptedCloud() {
    srv_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Serves `document` at `path` from now on.
  void Serve(const std::string& path, std::string document) {
    std::lock_guard lock(mu_);
    documents_[path] = std::move(document);
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::map<std::string, std::string> documents_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, int> hits_;
};

inline std::string Schema(const std::string& file) { return ReadFile(SourceDir() / "schemas" / file); }

// The local event table alone: enough for a location to start quickly.
inline const std::string kEventosOnly =
    R"({"tables": [{"name": "eventosv2", "columns": [
        {"field": "id", "type": "bigint", "extra": "NOT NULL AUTO_INCREMENT"},
        {"field": "xml", "type": "longtext"},
        {"field": "processed", "type": "tinyint", "extra": "NOT NULL DEFAULT 0"},
        {"field": "sent", "type": "tinyint", "extra": "NOT NULL DEFAULT 0"}],
      "indexes": [{"name": "primary", "flds": "id"}]}]})";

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
    return json{{"name", name}, {"dirdbf", dbf_.path().string()}, {"apihost", apiHost}, {"apikey", apiKey},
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
