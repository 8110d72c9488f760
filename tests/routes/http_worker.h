// Fixtures for the tests of zurtsync-http:
//
// HttpWorker: the built zurtsync-http as a child process in a fresh work
// directory holding the given config.json; waits until it answers (or
// ends), captures its standard output, and terminates it on destruction.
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

#include "cloud/cloud_process.h"
#include "platform/process.h"
#include "support/test_env.h"
#include "utils/db_mysql.h"

namespace zurt::test {

using nlohmann::json;

inline std::unique_ptr<httplib::Client> LoopbackClient(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(60, 0);
  c->set_write_timeout(60, 0);
  return c;
}

class HttpWorker {
 public:
  // Starts the worker with `config` as ./config.json (nothing is written
  // when config is null) and `args`. Waits for /tolvane/v1/hello unless
  // `waitReady` is false.
  explicit HttpWorker(const json& config, std::vector<std::string> args = {}, bool waitReady = true) {
    if (!config.is_null()) WriteFile(dir_.path() / "config.json", config.dump(2));
    if (config.contains("portsrv")) port_ = std::stoi(config["portsrv"].get<std::string>());
    ProcessSpec spec;
    spec.program = (BinDir() / "zurtsync-http").string();
    spec.args = std::move(args);
    spec.workingDir = dir_.path().string();
    spec.out = Stdio::Pipe;
    auto child = StartProcess(spec);
    EXPECT_TRUE(child.ok()) << child.error().message();
    if (!child.ok()) return;
    child_ = std::move(*child);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        auto n = child_->Stdout()->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) return;
        std::lock_guard lock(mu_);
        out_.append(buf, *n);
      }
    });
    if (waitReady) WaitReady();
  }

  ~HttpWorker() {
    if (child_) {
      if (!child_->TryWait()) child_->Terminate();
      child_->Wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  void WaitReady() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = child_->TryWait()) FAIL() << "zurtsync-http ended with " << *code << ":\n" << Stdout();
      if (auto r = Client()->Get("/tolvane/v1/hello"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "zurtsync-http did not answer:\n" << Stdout();
  }

  // The exit code once the process has ended by itself.
  std::optional<int> WaitExit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = child_->TryWait()) {
        if (reader_.joinable()) reader_.join();
        return code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::unique_ptr<httplib::Client> Client() const { return LoopbackClient(port_); }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  json ConfigFile() const { return json::parse(ReadFile(dir_.path() / "config.json")); }
  std::string Stdout() {
    std::lock_guard lock(mu_);
    return out_;
  }
  // Waits (at most 10 s) until standard output holds `needle`. The request
  // log line is written after the answer is sent.
  bool WaitStdout(const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Stdout().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Everything the worker wrote to its log files.
  std::string Logs() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "logs")) all += ReadFile(e.path());
    return all;
  }

 private:
  TempDir dir_{"zurt-http"};
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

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
    for (const auto& name : dropList_) server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name));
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
