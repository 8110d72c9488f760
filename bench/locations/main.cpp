// Many locations on one branch: both workers with 10, 50 and 200 locations
// against a MariaDB held at its default max_connections (151) for the run,
// 20 events posted to every location through the HTTP worker.
//
// For each count: the start time of each worker (launch to serving; the
// engine is launched 5 s after the HTTP worker, as the service program
// does), first on fresh databases and again, after the run, as a restart on
// the databases the first start made; the time from the first post until
// the cloud holds every event; and the peaks of each worker: MySQL
// connections (from the server's process list), threads and resident memory. Each worker logs in as a
// MySQL user of its own so that the process list tells them apart; both
// run the same locations on the same databases, each from a working
// directory of its own. The first start creates every location's tables;
// the restart finds them in place. The reference cloud knows one
// company, so every location also receives every other location's events
// as remote events: far more remote work than an office of separate
// companies makes.
//
// Goals with 200 locations: both workers start within 30 s (first start and restart), every event is
// sent, each worker stays within its budget (mysql.maxconns, 20), the
// engine under 64 threads and 50 MB resident.
//
//   bench_locations [count ...]   (default 10 50 200; MariaDB from ZURT_TEST_MYSQL_*)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_env.h"
#include "bench_row.h"
#include "support/cloud_process.h"
#include "support/worker.h"
#include "platform/net.h"
#include "platform/process.h"
#include "utils/clock.h"
#include "utils/db_mysql.h"
#include "support/event_doc.h"

namespace {

namespace fs = std::filesystem;
using namespace zurt;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kEventsPerLocation = 20;
constexpr int kPostThreads = 8;
constexpr int kDefaultMaxConnections = 151;

using Mysql = BenchMysql;

std::shared_ptr<DB> g_server;  // the bench's own handle, no default database
std::string g_oldMaxConnections;

void RestoreServer() {
  if (g_server && !g_oldMaxConnections.empty())
    (void)g_server->Exec("SET GLOBAL max_connections = " + g_oldMaxConnections);
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_locations: %s\n", what.c_str());
  RestoreServer();
  std::exit(1);
}

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Scalar(const std::string& sql, const SqlParams& params = {}) {
  auto rows = g_server->Query(sql, params);
  if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front()[0]) return "";
  return *rows->front()[0];
}

long ProcField(int pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return 0;
}

std::string Doc(int location, int n) {
  const std::string numcli = std::to_string(10000 + n);
  const std::string ref = "L" + std::to_string(location) + "-" + std::to_string(n);
  return test::CustomerDoc(numcli, ref, "Cliente " + ref);
}

// A MySQL user of the server's user's password and rights.
void MakeUser(const std::string& name, const Mysql& m) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string account = "'" + name + "'@'" + host + "'";
    auto made = g_server->Exec("CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + m.password + "'");
    if (!made.ok()) Die("user " + name + ": " + made.error().message());
    auto granted = g_server->Exec("GRANT ALL PRIVILEGES ON *.* TO " + account);
    if (!granted.ok()) Die("grant " + name + ": " + granted.error().message());
  }
}

// A worker of the build's bin folder started in `dir`, its output to the
// null device; terminated and waited for when reset.
std::unique_ptr<test::Worker> Launch(const std::string& program, const fs::path& dir) {
  auto worker = std::make_unique<test::Worker>(
      dir, program, std::vector<std::string>{},
      test::WorkerOptions{.captureOutput = false, .nullInput = false, .terminateAtEnd = true});
  if (!worker->Started()) Die(program + " did not start");
  return worker;
}

struct Worker {
  std::unique_ptr<test::Worker> child;
  std::atomic<int> pid{0};  // what the sampler watches; 0 between runs
  std::string user;
  std::atomic<int> peakConns{0};
  std::atomic<long> peakThreads{0}, peakRssKb{0};
};

struct Figures {
  int locations = 0;
  double httpStart = 0, engineStart = 0, allSent = 0;
  double httpRestart = 0, engineRestart = 0;  // again on the databases of the first start
  int httpConns = 0, engineConns = 0, serverConns = 0;
  long httpThreads = 0, engineThreads = 0;
  double httpMB = 0, engineMB = 0;
  size_t refusals = 0;  // "Too many connections" lines in the workers' error logs
};

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct StartTimes {
  double http = 0, engine = 0;
};

// Launches both workers (the engine 5 s after the HTTP worker, as the
// service program does) and waits until each serves: the HTTP worker
// answers hello, the engine logs one more "Servicio Arrancado".
StartTimes StartWorkers(Worker& http, Worker& engine, const fs::path& httpDir, const fs::path& engineDir, int httpPort,
                        int count) {
  const fs::path servicesLog = engineDir / "logs" / (LocalDate(Clock::now()) + ".services.log");
  const size_t startsBefore = CountOf(ReadAll(servicesLog), "Servicio Arrancado");
  StartTimes times;
  const auto startLimit = 600s;
  const auto httpLaunched = Steady::now();
  http.child = Launch("zurtsync-http", httpDir);
  http.pid = http.child->Pid();
  std::optional<Steady::time_point> engineLaunched;
  httplib::Client api("127.0.0.1", httpPort);
  api.set_connection_timeout(0, 100000);
  bool httpUp = false, engineUp = false;
  while (!(httpUp && engineUp)) {
    const auto now = Steady::now();
    if (now - httpLaunched > startLimit) Die("the workers did not start with " + std::to_string(count) + " locations");
    if (!engineLaunched && now - httpLaunched >= 5s) {
      engineLaunched = now;
      engine.child = Launch("zurtsync-eventos", engineDir);
      engine.pid = engine.child->Pid();
    }
    if (auto code = http.child->WaitExit(0ms)) Die("zurtsync-http ended with " + std::to_string(*code));
    if (engine.child) {
      if (auto code = engine.child->WaitExit(0ms)) Die("zurtsync-eventos ended with " + std::to_string(*code));
    }
    if (!httpUp) {
      if (auto r = api.Get("/tolvane/v1/hello"); r && r->status == 200) {
        httpUp = true;
        times.http = Seconds(Steady::now() - httpLaunched);
      }
    }
    if (engineLaunched && !engineUp && CountOf(ReadAll(servicesLog), "Servicio Arrancado") > startsBefore) {
      engineUp = true;
      times.engine = Seconds(Steady::now() - *engineLaunched);
    }
    std::this_thread::sleep_for(50ms);
  }
  return times;
}

Figures RunWith(int count, const Mysql& m, const fs::path& work, const std::string& tag) {
  Figures fig;
  fig.locations = count;
  const fs::path root = work / std::to_string(count);
  const fs::path httpDir = root / "http", engineDir = root / "eventos";
  for (const fs::path& d : {httpDir, engineDir}) fs::create_directories(d);

  // The cloud: every location's key plus an observer's, with a thread for
  // each keep-alive client (three per location) so that it is not the limit.
  std::vector<test::TestBranch> branches = {{"OBS010101AA1", "key-obs", 1, ""}};
  for (int i = 0; i < count; ++i)
    branches.push_back({"LOC010101AA" + std::to_string(i), "key-" + std::to_string(i), 100 + i, ""});
  auto cloud = std::make_unique<test::CloudProcess>(
      test::CloudOptions{.extraArgs = {"--threads", "512"},
                         .branches = branches,
                         .customSchema = ReadAll(fs::path(ZURT_SOURCE_DIR) / "schemas" / "esquemazurt.json"),
                         .quiet = true});
  const std::string cloudDb = cloud->database();
  const int cloudPort = cloud->port();

  // One branch: the same locations in both configurations, each worker with its own MySQL user.
  std::vector<std::string> names;
  nlohmann::json cias = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    names.push_back("zbl_" + tag + "_" + std::to_string(count) + "_" + std::to_string(i));
    const fs::path dbf = root / "dbf" / std::to_string(i);
    fs::create_directories(dbf);
    cias.push_back({{"name", names.back()},
                    {"dirdbf", dbf.string()},
                    {"apihost", "http://127.0.0.1:" + std::to_string(cloudPort)},
                    {"apikey", "key-" + std::to_string(i)},
                    {"plugins", nlohmann::json::array()}});
  }
  const int httpPort = FreeLoopbackPort();
  Worker http, engine;
  http.user = "zbl_http";
  engine.user = "zbl_eventos";
  for (auto [dir, user] : {std::pair{httpDir, http.user}, std::pair{engineDir, engine.user}}) {
    MakeUser(user, m);
    nlohmann::json config = {{"portsrv", std::to_string(httpPort)},
                             {"mysql", {{"host", m.host}, {"port", m.port}, {"user", user}, {"pswd", m.password}}},
                             {"cias", cias}};
    WriteAll(dir / "config.json", config.dump());
    // One branch in two folders: both workers are one installation, so the
    // databases the first start claims belong to the other worker too.
    WriteAll(dir / "instalacion.id", "b3ac4e11c0ffee00b3ac4e11c0ffee00\n");
  }

  // Sampling: the process list by user, the workers' threads and memory.
  std::atomic<bool> sampling{true};
  std::atomic<int> serverPeak{0};
  std::thread sampler([&] {
    while (sampling) {
      auto rows = g_server->Query("SELECT USER, COUNT(*) FROM information_schema.PROCESSLIST GROUP BY USER");
      int total = 0;
      if (rows.ok()) {
        for (const SqlRow& r : *rows) {
          const int n = std::stoi(r[1].value_or("0"));
          total += n;
          for (Worker* w : {&http, &engine})
            if (r[0] && *r[0] == w->user) w->peakConns = std::max(w->peakConns.load(), n);
        }
      }
      serverPeak = std::max(serverPeak.load(), total);
      for (Worker* w : {&http, &engine}) {
        const int pid = w->pid;
        if (pid == 0) continue;
        w->peakThreads = std::max(w->peakThreads.load(), ProcField(pid, "Threads"));
        w->peakRssKb = std::max(w->peakRssKb.load(), ProcField(pid, "VmRSS"));
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  // First start, on fresh databases.
  const StartTimes first = StartWorkers(http, engine, httpDir, engineDir, httpPort, count);
  fig.httpStart = first.http;
  fig.engineStart = first.engine;

  // 20 events to every location, each location's in order, from a few clients.
  const auto posted = Steady::now();
  std::atomic<int> refused{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPostThreads; ++t)
    posters.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", httpPort);
      c.set_read_timeout(60, 0);
      for (int n = 1; n <= kEventsPerLocation; ++n)
        for (int i = t; i < count; i += kPostThreads) {
          auto r =
              c.Post("/tolvane/v1/events", {{"X_ApiKey", "key-" + std::to_string(i)}}, Doc(i, n), "application/xml");
          if (!r || r->status != 201) ++refused;
        }
    });
  for (auto& p : posters) p.join();
  if (refused > 0) Die(std::to_string(refused.load()) + " posts were refused");
  const std::string total = std::to_string(count * kEventsPerLocation);
  for (;;) {
    if (Scalar("SELECT COUNT(*) FROM " + QuoteIdent(cloudDb) + ".eventos") == total) break;
    if (Steady::now() - posted > 900s) Die("not every event reached the cloud");
    std::this_thread::sleep_for(200ms);
  }
  fig.allSent = Seconds(Steady::now() - posted);
  std::this_thread::sleep_for(1s);  // one more sample after the work

  // A restart on the databases the first start made and the run filled.
  for (Worker* w : {&http, &engine}) {
    w->pid = 0;
    w->child.reset();
  }
  const StartTimes again = StartWorkers(http, engine, httpDir, engineDir, httpPort, count);
  fig.httpRestart = again.http;
  fig.engineRestart = again.engine;

  sampling = false;
  sampler.join();
  fig.httpConns = http.peakConns;
  fig.engineConns = engine.peakConns;
  fig.serverConns = serverPeak;
  fig.httpThreads = http.peakThreads;
  fig.engineThreads = engine.peakThreads;
  fig.httpMB = std::max(http.peakRssKb.load(), ProcField(http.child->Pid(), "VmHWM")) / 1024.0;
  fig.engineMB = std::max(engine.peakRssKb.load(), ProcField(engine.child->Pid(), "VmHWM")) / 1024.0;
  for (const fs::path& dir : {httpDir, engineDir})
    fig.refusals += CountOf(ReadAll(dir / "logs" / (LocalDate(Clock::now()) + ".error.log")), "Too many connections");

  for (Worker* w : {&http, &engine}) w->child.reset();
  cloud.reset();  // and its database
  for (const std::string& name : names) (void)g_server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name));
  return fig;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10, 50, 200};
  const Mysql m = BenchMysqlFromEnv();
  const std::string tag = std::to_string(CurrentProcessId());
  const fs::path work = fs::temp_directory_path() / ("zurt-bench-locations-" + tag);
  fs::create_directories(work);
  fs::current_path(work);

  OpenResult opened = OpenMYSQL(m.user, m.password, m.host, m.port, "");
  if (!opened.err.ok()) Die("MySQL: " + opened.err.message());
  g_server = opened.db;
  g_oldMaxConnections = Scalar("SELECT @@GLOBAL.max_connections");
  if (auto set = g_server->Exec("SET GLOBAL max_connections = " + std::to_string(kDefaultMaxConnections)); !set.ok())
    Die("max_connections: " + set.error().message());

  std::fprintf(stderr, "bench_locations: %d events per location, MariaDB max_connections %d, mysql.maxconns %d\n",
               kEventsPerLocation, kDefaultMaxConnections, kDefaultMySQLMaxConns);
  std::fprintf(stderr, "  %9s %12s %12s %14s %14s %9s %13s %13s %12s %13s %13s %8s %9s %9s\n", "locations",
               "http start", "engine start", "http restart", "engine restart", "all sent", "http mysql", "engine mysql",
               "server mysql", "http threads", "engine threads", "http MB", "engine MB", "refusals");
  std::vector<Figures> all;
  for (int count : counts) {
    const Figures f = RunWith(count, m, work, tag);
    std::fprintf(stderr, "  %9d %11.1fs %11.1fs %13.1fs %13.1fs %8.1fs %13d %13d %12d %13ld %13ld %8.1f %9.1f %9zu\n",
                 f.locations, f.httpStart, f.engineStart, f.httpRestart, f.engineRestart, f.allSent, f.httpConns,
                 f.engineConns, f.serverConns, f.httpThreads, f.engineThreads, f.httpMB, f.engineMB, f.refusals);
    all.push_back(f);
  }
  RestoreServer();
  std::fprintf(
      stderr,
      "  (server mysql: every connection of the server at its peak, the cloud's and this program's included)\n");
  std::fprintf(
      stderr,
      "  goals at 200: start and restart < 30 s, each worker <= 20 connections, engine < 64 threads, < 50 MB\n");
  for (const Figures& f : all) {
    const std::string n = "locations " + std::to_string(f.locations) + ": ";
    BenchRowTo(stderr, (n + "HTTP worker start").c_str(), "s", f.httpStart);
    BenchRowTo(stderr, (n + "engine start").c_str(), "s", f.engineStart);
    BenchRowTo(stderr, (n + "HTTP worker restart").c_str(), "s", f.httpRestart);
    BenchRowTo(stderr, (n + "engine restart").c_str(), "s", f.engineRestart);
    BenchRowTo(stderr, (n + "every event sent").c_str(), "s", f.allSent);
    BenchRowTo(stderr, (n + "HTTP worker peak MySQL connections").c_str(), "connections", f.httpConns);
    BenchRowTo(stderr, (n + "engine peak MySQL connections").c_str(), "connections", f.engineConns);
    BenchRowTo(stderr, (n + "engine peak threads").c_str(), "threads", static_cast<double>(f.engineThreads));
    BenchRowTo(stderr, (n + "engine peak resident memory").c_str(), "MB", f.engineMB);
    BenchRowTo(stderr, (n + "HTTP worker peak resident memory").c_str(), "MB", f.httpMB);
  }
  std::error_code ec;
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(work, ec);
  return 0;
}
