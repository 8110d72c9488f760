// Throughput of the engine's routines for one location against the
// reference cloud, each beside the bare loop of the same statements and
// requests in the same run, and the resident memory of the real worker.
//
//   local:  a pre-filled queue of N rows applied (ProcessLocalEvents) and
//           sent (SyncSend); baseline: the batch queries, the upsert, the
//           two flag updates and one POST per row, one status POST per
//           batch.
//   remote: N events of another branch fetched and applied to the mirror
//           and the ERP stand-in (ProcesRemoteEvents); baseline: the polls,
//           the upsert and the ERP call per event, one status POST per
//           batch.
//   memory: zurtsync-eventos with one location after it has applied and
//           sent N rows (VmRSS and VmHWM).
//
// The routines also replace the status file after every event (put on disk
// once per batch and run), write two log lines and print two lines per
// event; the baselines do none of that. Each baseline is also run a second
// time with the same status replacements and flushes added, and shown
// beside the first. Every rate is the median of five rounds, each round
// running the three loops in turn on fresh databases.
//
//   bench_engine [N, default 2000]
// MariaDB from ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD; the programs from
// the build's bin directory. The report and the BENCH rows go to standard
// error; what the routines print goes to routines.out in the scratch folder.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "location/location_registry.h"
#include "bench_env.h"
#include "bench_row.h"
#include "reference_cloud.h"
#include "erp/activex.h"
#include "qelvan/qelvan.h"
#include "erp/razad.h"
#include "store/progress.h"
#include "store/status.h"
#include "platform/net.h"
#include "platform/process.h"
#include "server/routines/routines.h"
#include "utils/db_mysql.h"
#include "utils/json_text.h"
#include "utils/log.h"
#include "support/event_doc.h"

namespace {

namespace fs = std::filesystem;
using namespace zurt;
using Steady = std::chrono::steady_clock;

using Mysql = BenchMysql;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_engine: %s\n", what.c_str());
  std::exit(1);
}

void Check(const Error& e, const std::string& what) {
  if (!e.ok()) Die(what + ": " + e.message());
}

std::string Doc(int numcli, const std::string& ref) {
  return test::CustomerDoc(std::to_string(numcli), ref, "Cliente " + ref);
}

double Seconds(Steady::time_point a, Steady::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::shared_ptr<DB> Open(const Mysql& m, const std::string& db) {
  OpenResult r = OpenMYSQL(m.user, m.password, m.host, m.port, db);
  Check(r.err, "MySQL " + db);
  return r.db;
}

const char* kTables[] = {
    "CREATE TABLE clientes (numcli char(5) NOT NULL PRIMARY KEY, nombre varchar(60) NOT NULL DEFAULT '')",
    "CREATE TABLE eventosv2 (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, xml longtext NOT NULL,"
    " processed int NOT NULL DEFAULT 0, sent int NOT NULL DEFAULT 0, KEY processed (processed), KEY sent (sent))",
};

// A location built as start-up builds it, on database `name`.
std::shared_ptr<Location> MakeLocation(const Mysql& m, const std::string& name, const ReferenceCloud& cloud,
                                       const std::string& key, const fs::path& dbf) {
  auto server = Open(m, "");
  Check(server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name)).error(), "drop");
  Check(server->Exec("CREATE DATABASE " + QuoteIdent(name)).error(), "create");
  auto loc = std::make_shared<Location>();
  loc->Name = name;
  loc->MySQL.DB = Open(m, name);
  for (const char* sql : kTables) Check(loc->MySQL.DB->Exec(sql).error(), sql);
  Check(EnsureProgressTable(*loc->MySQL.DB), "progress table");  // as start-up makes it
  Column numcli, nombre;
  numcli.Type = "char", numcli.Len = 5, numcli.Ralign = true;
  nombre.Type = "varchar", nombre.Len = 60;
  loc->MySQL.MapTables = std::make_shared<const MapTables>(MapTables{{"clientes", {{"numcli", numcli}, {"nombre", nombre}}}});
  loc->MySQL.CheckDataInSchema = true;
  loc->Activex = std::make_shared<activex>();
  loc->Activex->DirDBF = dbf.string();
  loc->Activex->MapTables = loc->MySQL.MapTables;
  fs::create_directories(dbf);
  loc->Status = std::make_shared<status>();
  Check(loc->Status->OpenStatus("./status/" + name), "status");
  loc->Qelvan = std::make_shared<qelvan>();
  loc->Qelvan->ApiKey = key;
  loc->Qelvan->ApiHost = cloud.host;
  loc->Qelvan->LastID = "0";
  return loc;
}

void Fill(DB& db, int n, int base) {
  for (int i = 1; i <= n; ++i)
    Check(db.Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {Doc(base + i, "L" + std::to_string(base + i))}).error(),
          "fill");
}

const std::string kUpsert = "INSERT INTO `clientes` SET `numcli`=?,`nombre`=? ON DUPLICATE KEY UPDATE `nombre`=?;";

void PostStatus(const ReferenceCloud& cloud, const std::string& key, status& st) {
  if (cloud.Call("POST", "/sync/api/v2/sync/status", key, DumpJson(st.GetJSON())).Status != 200) Die("bare status");
}

// The statements and requests of a local run and a sending run, bare; with
// `writeStatus` also the status rewrites that sending makes.
void BareLocal(DB& db, const ReferenceCloud& cloud, const std::string& key, status& st, bool writeStatus) {
  for (;;) {
    auto rows = db.Query("SELECT * FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 100;");
    if (!rows || rows->empty()) break;
    for (const SqlRow& r : *rows) {
      auto ev = ParseEventXML(*r[1]);
      const auto& a = ev->Actions[0];
      Check(db.Exec(kUpsert, {a.Keys->Attrs[0].value, a.Flds->Attrs[0].value, a.Flds->Attrs[0].value}).error(), "up");
      Check(db.Exec("UPDATE `eventosv2` SET `processed` = '1' WHERE `id` = ?;", {*r[0]}).error(), "mark");
    }
  }
  for (;;) {
    auto fail = db.Query("SELECT `id` FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 1;");
    auto rows = db.Query("SELECT * FROM `eventosv2` WHERE `sent` = '0' ORDER BY `id` ASC LIMIT 100;");
    if (!fail || !rows || rows->empty()) break;
    for (const SqlRow& r : *rows) {
      auto post = MakeEventPOST(*r[1]);
      if (cloud.Call("POST", "/sync/api/v2/sync", key, post->ToJSON().dump()).Status != 201) Die("bare post");
      Check(db.Exec("UPDATE `eventosv2` SET `sent` = '1' WHERE `id` = ?;", {*r[0]}).error(), "sent");
      if (writeStatus) Check(st.SetSentSuccess(std::stoll(*r[0])), "status");
    }
    if (writeStatus) {
      Check(st.SetSentFailure(0, ""), "status");
      Check(st.Flush(), "status flush");
    }
    PostStatus(cloud, key, st);
  }
}

// The polls, the upsert and the ERP call of each remote event, bare; with
// `writeStatus` also the status rewrites that a remote run makes.
void BareRemote(DB& db, const ReferenceCloud& cloud, const std::string& key, const std::string& dbf, status& st,
                bool writeStatus) {
  auto erp = NewRazaD(dbf);
  if (!erp) Die("ERP stand-in: " + erp.error().message());
  std::string last = "0";
  for (;;) {
    auto res = cloud.Call("GET", "/sync/api/v2/sync?limit=100&lastid=" + last, key);
    auto page = ParseEventGET(res.Body);
    if (!page || page->Data.empty()) break;
    for (const data& d : page->Data) {
      auto ev = ParseEventXML(d.Info1);
      const auto& a = ev->Actions[0];
      Check(db.Exec(kUpsert, {a.Keys->Attrs[0].value, a.Flds->Attrs[0].value, a.Flds->Attrs[0].value}).error(), "up");
      Check((*erp)->ProcesaEventoV2(d.Info1), "erp");
      last = std::to_string(d.Id);
      if (writeStatus) Check(st.SetReceivedSuccess(d.Id), "status");
    }
    if (writeStatus) {
      Check(st.SetReceivedFailure(0, ""), "status");
      Check(st.Flush(), "status flush");
    }
    PostStatus(cloud, key, st);
  }
  (void)(*erp)->CloseDatabases();
  (*erp)->Release();
}

long ProcKb(int pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const Mysql m = BenchMysqlFromEnv();
  auto exe = ExecutablePath();
  if (!exe) Die("own path");
  const fs::path bin = fs::path(*exe).parent_path().parent_path() / "bin";
  const std::string tag = std::to_string(CurrentProcessId());
  const fs::path work = fs::temp_directory_path() / ("zurt-bench-engine-" + tag);
  fs::create_directories(work / "status");
  fs::current_path(work);
  EnsureLogDir();
  // The routines print two lines per event; the figures go to stderr.
  std::freopen("routines.out", "w", stdout);

  ReferenceCloud cloud;
  LocationRegistry registry;

  // Each figure is the median of kRounds runs, the three runs of a round
  // (bare, bare + status, engine) taken in turn, each round starting with
  // the next one: a run on a loopback MariaDB varies by a third from one to
  // the next, and whatever drifts during the benchmark falls on all three.
  constexpr int kRounds = 5;
  std::vector<std::string> databases;
  auto freshLocation = [&](const std::string& prefix, int round) {
    const std::string name = prefix + tag + "_" + std::to_string(round);
    databases.push_back(name);
    return MakeLocation(m, name, cloud, "key-a", work / ("dbf-" + name));
  };
  auto rounds = [&](const char* label, const std::array<std::function<double(int)>, 3>& runs) {
    std::array<std::vector<double>, 3> rates;
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        const int which = (round + k) % 3;
        rates[which].push_back(runs[which](round));
      }
      std::fprintf(stderr, "  %s, round %d: bare %.0f/s, bare+status %.0f/s, engine %.0f/s\n", label, round + 1,
                   rates[0].back(), rates[1].back(), rates[2].back());
    }
    std::array<double, 3> medians{};
    for (int k = 0; k < 3; ++k) {
      std::sort(rates[k].begin(), rates[k].end());
      medians[k] = rates[k][rates[k].size() / 2];
    }
    return medians;
  };

  // --- local: each run on its own fresh queue ---
  auto bareLocalRun = [&](bool writeStatus, int round) {
    auto bare = freshLocation(writeStatus ? "zbbares_" : "zbbare_", round);
    Fill(*bare->MySQL.DB, n, 10000);
    auto t0 = Steady::now();
    BareLocal(*bare->MySQL.DB, cloud, "key-a", *bare->Status, writeStatus);
    return n / Seconds(t0, Steady::now());
  };
  auto engineLocalRun = [&](int round) {
    auto loc = freshLocation("zbeng_", round);
    const std::string key = "local-" + std::to_string(round);
    registry.Put(key, loc);
    Fill(*loc->MySQL.DB, n, 20000);
    auto t0 = Steady::now();
    ProcessLocalEvents(key, registry);
    SyncSend(key, registry);
    double rate = n / Seconds(t0, Steady::now());
    if (loc->Status->GetJSON()["sent"]["success"]["id"] != n) Die("the engine did not send every row");
    return rate;
  };
  const auto [bareLocal, bareLocalStatus, engineLocal] =
      rounds("local", {[&](int r) { return bareLocalRun(false, r); }, [&](int r) { return bareLocalRun(true, r); },
                       engineLocalRun});

  // --- remote: n events of branch B (the rows posted above are A's own) ---
  for (int i = 1; i <= n; ++i) {
    auto post = MakeEventPOST(Doc(30000 + i, "R" + std::to_string(i)));
    if (cloud.Call("POST", "/sync/api/v2/sync", "key-b", post->ToJSON().dump()).Status != 201) Die("fill cloud");
  }
  auto bareRemoteRun = [&](bool writeStatus, int round) {
    auto bare = freshLocation(writeStatus ? "zbbarers_" : "zbbarer_", round);
    auto t0 = Steady::now();
    BareRemote(*bare->MySQL.DB, cloud, "key-a", bare->Activex->DirDBF, *bare->Status, writeStatus);
    return n / Seconds(t0, Steady::now());
  };
  auto engineRemoteRun = [&](int round) {
    auto loc = freshLocation("zbengr_", round);
    const std::string key = "remote-" + std::to_string(round);
    registry.Put(key, loc);
    auto t0 = Steady::now();
    ProcesRemoteEvents(key, registry);
    double rate = n / Seconds(t0, Steady::now());
    if (loc->MySQL.DB->Query("SELECT COUNT(*) FROM clientes")->at(0)[0] != std::to_string(n)) Die("remote incomplete");
    return rate;
  };
  const auto [bareRemote, bareRemoteStatus, engineRemote] =
      rounds("remote", {[&](int r) { return bareRemoteRun(false, r); },
                        [&](int r) { return bareRemoteRun(true, r); }, engineRemoteRun});

  // --- memory of the real worker with one location ---
  const fs::path branch = work / "branch";
  fs::create_directories(branch / "dbf");
  const std::string workerDb = "zbrss_" + tag;
  nlohmann::json config = {
      {"portsrv", "0"},
      {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
      {"cias", {{{"name", workerDb}, {"dirdbf", (branch / "dbf").string()}, {"apihost", cloud.host},
                 {"apikey", "key-b"}, {"plugins", nlohmann::json::array()}, {"zurtnubeconcentradora", false}}}}};
  WriteAll(branch / "config.json", config.dump());
  ProcessSpec spec;
  spec.program = (bin / "zurtsync-eventos").string();
  spec.workingDir = branch.string();
  spec.out = Stdio::Null;
  auto worker = StartProcess(spec);
  if (!worker) Die("zurtsync-eventos: " + worker.error().message());
  auto workerDB = [&]() -> std::shared_ptr<DB> {
    for (int i = 0; i < 600; ++i) {
      if (ReadAll(branch / "logs" / (LocalDate(Clock::now()) + ".services.log")).find("Servicio Arrancado") !=
          std::string::npos)
        return Open(m, workerDb);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Die("the worker did not start");
  }();
  long idleKb = ProcKb((*worker)->Pid(), "VmRSS");
  for (int i = 1; i <= n; ++i)
    Check(workerDB->Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {Doc(40000 + i, "W" + std::to_string(i))}).error(),
          "fill worker");
  for (int i = 0; i < 1200; ++i) {
    auto left = workerDB->Query("SELECT COUNT(*) FROM eventosv2 WHERE sent = 0");
    if (left && (*left)[0][0] == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  long busyKb = ProcKb((*worker)->Pid(), "VmRSS"), peakKb = ProcKb((*worker)->Pid(), "VmHWM");
  (void)(*worker)->Terminate();
  (void)(*worker)->Wait();

  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::fprintf(stderr, "bench_engine: %d events, one location, against zurtsync-cloud on loopback (medians of %d rounds)\n",
               n, kRounds);
  std::fprintf(stderr, "  %-34s %10s %10s %7s %14s %7s\n", "", "engine/s", "bare/s", "ratio", "bare+status/s",
               "ratio");
  std::fprintf(stderr, "  %-34s %10.0f %10.0f %7.2f %14.0f %7.2f\n", "local: applied and sent", engineLocal,
               bareLocal, ratio(engineLocal, bareLocal), bareLocalStatus, ratio(engineLocal, bareLocalStatus));
  std::fprintf(stderr, "  %-34s %10.0f %10.0f %7.2f %14.0f %7.2f\n", "remote: fetched and applied (+ERP)",
               engineRemote, bareRemote, ratio(engineRemote, bareRemote), bareRemoteStatus,
               ratio(engineRemote, bareRemoteStatus));
  std::fprintf(stderr, "  (bare+status: the bare loop plus the status-file replacement after each event, flushed per batch)\n");
  std::fprintf(stderr, "  worker resident memory: %.1f MB at rest, %.1f MB after %d events, peak %.1f MB\n",
               idleKb / 1024.0, busyKb / 1024.0, n, peakKb / 1024.0);
  std::fprintf(stderr, "  goals: ratio >= 0.85, resident < 20 MB\n");
  std::fflush(stderr);

  BenchRowTo(stderr, "engine: local events applied and sent", "events/s", engineLocal, bareLocal);
  BenchRowTo(stderr, "engine: remote events fetched and applied", "events/s", engineRemote, bareRemote);
  BenchRowTo(stderr, "engine: local, bare + status replace per event", "events/s", engineLocal, bareLocalStatus);
  BenchRowTo(stderr, "engine: remote, bare + status replace per event", "events/s", engineRemote, bareRemoteStatus);
  BenchRowTo(stderr, "engine: worker resident memory (peak)", "MB", peakKb / 1024.0);

  auto server = Open(m, "");
  databases.push_back(workerDb);
  for (const std::string& db : databases) (void)server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(db));
  std::error_code ec;
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(work, ec);
  return 0;
}
