// End-to-end fixture: a branch as the real programs see it, and the worker
// processes started in it.
//
//   CloudProcess cloud;                     // the reference cloud (support/cloud_process.h)
//   ServeFullSchema(cloud);                 // its custom schema: every table of a location
//   Branch b;                               // temp working dir, ./dbf/<cia>/, fresh database names
//   auto& cia = b.AddCia({.apiHost = CloudHost(cloud), .apiKey = "key-matriz"});
//   b.WriteConfig();                        // ./config.json: MySQL of the tests + the cias
//   Worker& w = b.Start("zurtsync-eventos");
//   ASSERT_TRUE(WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != npos; }, 60s));
//   b.Db(cia).Exec(...);  b.Journal(cia);  b.Status(cia);  w.Output();
//   w.Terminate();  EXPECT_EQ(w.WaitExit(10s), 143);
//
// Everything a Branch makes is its own: the directory, the database names
// (dropped at the end), the processes (killed at the end if still running),
// so tests using it run in parallel. Workers (support/worker.h) are started
// with the built programs from BinDir() and their standard output captured
// to WORKER.out in the working directory and in memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qelvan/qelvan.h"
#include "support/cloud_process.h"
#include "support/run_program.h"
#include "platform/process.h"
#include "qelvan/qelvan.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "support/worker.h"
#include "utils/db_mysql.h"

namespace zurt::test {

// "http://127.0.0.1:PORT" of a reference cloud.
std::string CloudHost(const CloudProcess& cloud);
// Restarts `cloud` serving the project's full base schema (schemas/esquemazurt.json)
// as its custom schema, so a location started against it gets every table.
void ServeFullSchema(CloudProcess& cloud);
// Posts an event document to the cloud as the branch of `apikey`; returns the HTTP status.
int PostToCloud(const CloudProcess& cloud, const std::string& apikey, const std::string& eventxml);
// The events the cloud holds for `apikey` from the other branches, in id
// order: with their ids, or only their documents (info1).
std::vector<data> CloudRecordsFor(const CloudProcess& cloud, const std::string& apikey);
std::vector<std::string> CloudEventsFor(const CloudProcess& cloud, const std::string& apikey);
// The same events with their ids, as a poll gives them.
std::vector<data> CloudRecordsFor(const CloudProcess& cloud, const std::string& apikey);

// An event that writes customer `numcli` with `ref` as its reference and name.
std::string ClienteDoc(int numcli, const std::string& ref);
// Occurrences of `needle` in `text`.
size_t Count(const std::string& text, const std::string& needle);

// One configured location of a branch.
struct CiaSpec {
  std::string apiHost{};
  std::string apiKey{};
  std::vector<std::string> plugins{};  // paths as written in the configuration
  bool hub = false;                    // zurtnubeconcentradora
  std::string name{};                  // empty: a fresh unique database name
  std::string dirDBF{};                // empty: <dir>/dbf/<name>, created
};

class Branch {
 public:
  // On the shared test server; or on `server`, a test's own
  // (support/private_mariadb.h), where the locations' databases are made
  // and left to the server's end.
  Branch();
  explicit Branch(const MysqlServer& server);
  ~Branch();

  const std::filesystem::path& Dir() const { return dir_.path(); }

  // Adds a location; the returned spec has its name and DBF directory filled in.
  const CiaSpec& AddCia(CiaSpec spec);
  // Writes ./config.json with the test server's MySQL settings and the cias;
  // `mysql` adds to or replaces keys of the mysql section ({"maxconns", 3}),
  // `settings` top-level keys ({"intervalodigesto", 1}).
  void WriteConfig(const std::string& portsrv = "0", const nlohmann::ordered_json& mysql = {},
                   const nlohmann::ordered_json& settings = {});

  // Starts BinDir()/program in the branch directory. The branch keeps it.
  Worker& Start(const std::string& program, std::vector<std::string> args = {});
  // Starts zurtsync-eventos and waits, a minute at most, until the services
  // log says it has started (its locations' tables exist then); a start
  // that does not come fails the calling test.
  Worker& StartEngine();
  // Starts zurtsync-http and waits, `limit` at most, until GET /hello on
  // `port` answers 200; a start that does not come fails the calling test.
  Worker& StartHttp(int port, std::chrono::seconds limit = std::chrono::seconds(60));

  // Today's ./logs/DATE.KIND.log ("services", "error", "events.local", ...); empty when absent.
  std::string Log(const std::string& kind) const;
  // ./status/NAME.json, or null when absent or unreadable.
  nlohmann::json Status(const CiaSpec& cia) const;
  // The ERP stand-in's journal of the location, one JSON object per call.
  std::vector<nlohmann::json> Journal(const CiaSpec& cia) const;
  // A pool on the location's database (created when absent).
  DB& Db(const CiaSpec& cia);
  // First column of the first row of `sql`, "" when there is none.
  std::string Value(const CiaSpec& cia, const std::string& sql);
  // First column of every row of `sql` ("NULL" for NULL).
  std::vector<std::string> Column(const CiaSpec& cia, const std::string& sql);

 private:
  TempDir dir_{"zt-branch"};
  MysqlServer server_;
  bool ownServer_ = false;
  std::vector<CiaSpec> cias_;
  std::vector<std::unique_ptr<TempDatabase>> databases_;
  std::vector<std::pair<std::string, std::shared_ptr<DB>>> pools_;
  std::vector<std::unique_ptr<Worker>> workers_;
};

// The built zurtsync, copied beside a branch's configuration and run from
// elsewhere, as an operator runs it: Operator zurtsync(b); zurtsync({"status"}).
struct Operator {
  std::filesystem::path exe;
  explicit Operator(const Branch& b);
  Outcome operator()(std::vector<std::string> args) const;
};

}  // namespace zurt::test
