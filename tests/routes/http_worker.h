// Fixtures for the tests of zurtsync-http with locations (the worker
// process itself is HttpWorker, in support/worker_process.h).
//
// Branches: a zurtsync-cloud whose branch registry holds two branches (each
// also under a second key, NewKey()) with ids unique to this test process (location names become database names,
// and tests run in parallel), serving the shipped base schema as the custom
// one, so a location starts with its event table and no download host.
// Builds config.json documents pointing at it and at the test MariaDB, and
// drops every database its locations created.
#pragma once

#include <httplib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_process.h"
#include "platform/process.h"
#include "support/worker_process.h"
#include "support/test_env.h"
#include "utils/db_mysql.h"

namespace zurt::test {

using nlohmann::json;

struct BranchInfo {
  std::string rfc, apikey;
  int64_t id;
  std::string NewKey() const { return apikey + "-nueva"; }
  std::string Name() const {
    std::string lower;
    for (char c : rfc) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower + "_" + std::to_string(id);
  }
};

class Branches {
 public:
  Branches() : cloud_(false) {
    static std::atomic<int> counter{0};
    const int64_t base = (static_cast<int64_t>(CurrentProcessId()) % 1000000) * 100 + (counter++) * 2;
    branches_ = {{"AAA010101AA1", "key-matriz-" + std::to_string(base), base + 1},
                 {"BBB020202BB2", "key-norte-" + std::to_string(base), base + 2}};
    json registry = json::array();
    for (const auto& b : branches_) {
      registry.push_back({{"rfc", b.rfc}, {"apikey", b.apikey}, {"idubicacion", b.id}, {"nombre", b.rfc}});
      // The same branch under a second key, as after the cloud issued it a new one.
      registry.push_back({{"rfc", b.rfc}, {"apikey", b.NewKey()}, {"idubicacion", b.id}, {"nombre", b.rfc}});
    }
    WriteFile(cloud_.dir() / "branches.json", registry.dump());
    WriteFile(cloud_.dir() / "custom.json", ReadFile(SourceDir() / "schemas" / "esquemazurt.json"));
    cloud_.Restart();
  }

  ~Branches() {
    auto server = TempDatabase::OpenServer();
    for (const auto& name : dropList_) (void)server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name));
  }

  const BranchInfo& operator[](size_t i) const { return branches_.at(i); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(cloud_.port()); }

  // Drops the database of a location named `name` when the test ends.
  void WillDrop(const std::string& name) { dropList_.push_back(name); }

  // A configured location for branch `i` with its DBF folder under `root`.
  json Cia(size_t i, const std::filesystem::path& root) {
    const auto& b = branches_.at(i);
    WillDrop(b.Name());
    std::filesystem::create_directories(root / b.Name());
    return {{"name", b.Name()}, {"dirdbf", (root / b.Name()).string()}, {"apihost", url()}, {"apikey", b.apikey}};
  }

  // A whole configuration: the test server's MySQL, a free port and the CIAs.
  static json Config(const json& cias) {
    const auto& s = Mysql();
    json cfg = {{"portsrv", std::to_string(FreePort())},
                {"mysql", {{"host", s.host}, {"port", s.port}, {"user", s.user}, {"pswd", s.password}}}};
    if (!cias.is_null()) cfg["cias"] = cias;
    return cfg;
  }

  // A pool on a location's database, to look behind the worker's back.
  static std::shared_ptr<DB> OpenLocationDB(const std::string& name) {
    const auto& s = Mysql();
    auto r = OpenMYSQL(s.user, s.password, s.host, s.port, name);
    EXPECT_TRUE(r.err.ok()) << r.err.message();
    return r.db;
  }

 private:
  CloudProcess cloud_;
  std::vector<BranchInfo> branches_;
  std::vector<std::string> dropList_;
};

}  // namespace zurt::test
