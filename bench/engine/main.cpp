// The engine's routines for one location against the reference cloud, each
// beside a bare loop making the same commits in the same run, on a MariaDB
// that puts every commit on disk (innodb_flush_log_at_trx_commit=1, set for
// this program's length and put back at its end), and the real worker
// catching up on a backlog.
//
//   local:  a pre-filled queue of N rows applied (ProcessLocalEvents) and
//           sent (SyncSend); bare: the batch queries, then per row one
//           transaction with the upsert, the previous row's `processed`
//           mark and the side's progress record; then per row one POST and
//           the `sent` mark, one status POST per batch.
//   remote: N events of another branch fetched and applied to the mirror
//           and the ERP stand-in (ProcesRemoteEvents); bare: the polls, then
//           per event one transaction with the upsert and the progress
//           record naming the ERP call's intent (and the completion of the
//           event before), the ERP call, the batch's last completion
//           committed at its end and one status POST per batch.
//   catch-up: zurtsync-eventos, started on a location whose cloud holds a
//           backlog of 10,000 remote events, applying them end to end
//           (events/s from the first committed event to the last); then its
//           resident memory after it has also applied and sent N local rows.
//           Once more with the server's flush at commit 2, for what the
//           engine reaches when commits are not waited onto the disk.
//   commit: one autocommit update alone, before and after the rounds: what
//           the disk takes to put a commit down bounds every loop here.
//
// Each side runs kRounds rounds (default 15); a round runs the bare loop,
// the bare loop with the status file's replacement after every event
// (flushed per batch; the routines write a success at most every 100 ms,
// status.h, so this line shows what that saves) and the routine, in an order
// rotated from round to round, each on a fresh database. Ratios are paired:
// each round's routine against the same round's loop, and the median of
// those with its quartiles and range. Per event and per process (this one,
// which runs both loops and routines, mariadbd and the cloud): CPU from
// /proc and getrusage, the server's read-write commits (InnoDB's
// trx_rw_commits) and the statements it was sent (its Questions), the
// cloud's own included in both: the same in both loops. The
// system calls per event of each loop come from one extra run of each under
// `strace -f -c` (when strace is installed).
//
//   bench_engine [N, default 500] [rounds, default 15]
// MariaDB from ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD (its user needs
// SUPER for the two global settings); ZURT_BENCH_FLUSH_AT_COMMIT picks
// another flush setting for a comparison. The programs from the build's bin
// directory. The report and the BENCH rows go to standard error; what the
// routines print is discarded.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "location/location_registry.h"
#include "bench_env.h"
#include "bench_row.h"
#include "proc_cpu.h"
#include "reference_cloud.h"
#include "erp/activex.h"
#include "qelvan/qelvan.h"
#include "erp/razad.h"
#include "store/parked_events.h"
#include "store/own_events.h"
#include "store/conflicts.h"
#include "store/progress.h"
#include "store/status.h"
#include "support/event_doc.h"
#include "platform/net.h"
#include "platform/process.h"
#include "server/routines/routines.h"
#include "utils/db_mysql.h"
#include "utils/json_text.h"
#include "utils/log.h"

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

std::string Scalar(DB& db, const std::string& sql) {
  auto rows = db.Query(sql);
  if (!rows.ok()) Die(sql + ": " + rows.error().message());
  if (rows->empty() || rows->front().empty() || !rows->front()[0]) return "";
  return *rows->front()[0];
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The value below which a fraction `q` of `v` lies (nearest rank).
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

// The time of one commit alone on this server: `count` one-row autocommit
// updates in a row, in seconds each. What a disk takes to put a commit
// down bounds every loop that waits for its commits.
double CommitSeconds(const Mysql& m, const std::string& database, int count) {
  auto db = Open(m, database);
  Check(db->Exec("CREATE TABLE IF NOT EXISTS commit_floor (id int PRIMARY KEY, n bigint NOT NULL)").error(), "floor");
  Check(db->Exec("REPLACE INTO commit_floor VALUES (1, 0)").error(), "floor");
  auto t0 = Steady::now();
  for (int i = 0; i < count; ++i) Check(db->Exec("UPDATE commit_floor SET n = n + 1 WHERE id = 1").error(), "floor");
  return Seconds(t0, Steady::now()) / count;
}

// --- the server's durability for this program's length ---

// The settings this program changed, put back on every way out (Die too).
struct ServerSettings {
  std::shared_ptr<DB> admin;
  std::string flush;
};
ServerSettings* restoreAtExit = nullptr;  // never destroyed: read by atexit

void RestoreServer() {
  if (restoreAtExit == nullptr || !restoreAtExit->admin) return;
  (void)restoreAtExit->admin->Exec("SET GLOBAL innodb_flush_log_at_trx_commit = " + restoreAtExit->flush);
  (void)restoreAtExit->admin->Exec("SET GLOBAL innodb_monitor_disable = 'trx_rw_commits'");
}

// Sets the flush policy of the bench (1 unless ZURT_BENCH_FLUSH_AT_COMMIT
// says otherwise) and turns on the commit counter; returns the policy.
std::string DurableServer(const Mysql& m) {
  restoreAtExit = new ServerSettings{Open(m, ""), ""};
  restoreAtExit->flush = Scalar(*restoreAtExit->admin, "SELECT @@GLOBAL.innodb_flush_log_at_trx_commit");
  const char* wanted = std::getenv("ZURT_BENCH_FLUSH_AT_COMMIT");
  const std::string flush = wanted != nullptr && *wanted ? wanted : "1";
  if (flush != "0" && flush != "1" && flush != "2") Die("ZURT_BENCH_FLUSH_AT_COMMIT must be 0, 1 or 2");
  std::atexit(RestoreServer);
  Check(restoreAtExit->admin->Exec("SET GLOBAL innodb_flush_log_at_trx_commit = " + flush).error(),
        "innodb_flush_log_at_trx_commit (the bench's MySQL user needs SUPER)");
  Check(restoreAtExit->admin->Exec("SET GLOBAL innodb_monitor_enable = 'trx_rw_commits'").error(), "trx_rw_commits");
  return Scalar(*restoreAtExit->admin, "SELECT @@GLOBAL.innodb_flush_log_at_trx_commit");
}

// --- what a run costs: CPU of each process and the server's commits ---

struct Counters {
  double self = 0, db = 0, cloud = 0;  // CPU seconds
  double commits = 0;                  // read-write transactions committed (server-wide)
  double statements = 0;               // statements the server was sent (server-wide)
  double switches = 0;                 // this process's voluntary context switches
};

class Meter {
 public:
  Meter(std::shared_ptr<DB> stats, int dbPid, int cloudPid)
      : stats_(std::move(stats)), dbPid_(dbPid), cloudPid_(cloudPid) {}

  Counters Now() const {
    Counters c;
    c.commits = std::stod(
        Scalar(*stats_, "SELECT `COUNT` FROM information_schema.INNODB_METRICS WHERE `NAME` = 'trx_rw_commits'"));
    c.statements = std::stod(Scalar(
        *stats_, "SELECT `VARIABLE_VALUE` FROM information_schema.GLOBAL_STATUS WHERE `VARIABLE_NAME` = 'QUESTIONS'"));
    c.self = SelfCpuSeconds();
    c.db = ProcessCpuSeconds(dbPid_);
    c.cloud = ProcessCpuSeconds(cloudPid_);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    c.switches = static_cast<double>(u.ru_nvcsw);
    return c;
  }

 private:
  std::shared_ptr<DB> stats_;
  int dbPid_, cloudPid_;
};

// One run of a loop or a routine, per event.
struct Run {
  double rate = 0;                           // events/s, the whole run
  double selfUs = 0, dbUs = 0, cloudUs = 0;  // CPU µs per event
  double commits = 0;                        // local: while applying; remote: the run
  double sendCommits = 0;                    // local: while sending
  double statements = 0;                     // the whole run
  double switches = 0;
};

// Fills the per-event figures of `r` from the counters around a run of n events.
void PerEvent(Run& r, const Counters& a, const Counters& b, int n) {
  r.selfUs = (b.self - a.self) * 1e6 / n;
  r.dbUs = (b.db - a.db) * 1e6 / n;
  r.cloudUs = (b.cloud - a.cloud) * 1e6 / n;
  r.switches = (b.switches - a.switches) / n;
  r.statements = (b.statements - a.statements) / n;
}

// --- the two kinds of location ---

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
  LocationParts parts;
  parts.Name = name;
  parts.MySQL.DB = Open(m, name);
  for (const char* sql : kTables) Check(parts.MySQL.DB->Exec(sql).error(), sql);
  Check(EnsureProgressTable(*parts.MySQL.DB), "eventos_progreso");
  Check(EnsureOwnEventsTable(*parts.MySQL.DB), "eventos_propios");
  Check(EnsureConflictsTable(*parts.MySQL.DB), "eventos_conflictos");
  Check(EnsureParkedTable(*parts.MySQL.DB), "eventos_apartados");
  Column numcli, nombre;
  numcli.Type = "char", numcli.Len = 5, numcli.Ralign = true;
  nombre.Type = "varchar", nombre.Len = 60;
  parts.MySQL.MapTables =
      std::make_shared<const MapTables>(MapTables{{"clientes", {{"numcli", numcli}, {"nombre", nombre}}}});
  parts.MySQL.CheckDataInSchema = true;
  parts.Activex = std::make_shared<activex>();
  parts.Activex->DirDBF = dbf.string();
  parts.Activex->MapTables = parts.MySQL.MapTables;
  fs::create_directories(dbf);
  parts.Status = std::make_shared<status>();
  Check(parts.Status->OpenStatus("./status/" + name), "status");
  parts.Qelvan = std::make_shared<qelvan>();
  parts.Qelvan->ApiKey = key;
  parts.Qelvan->ApiHost = cloud.host;
  parts.Qelvan->LastID = "0";
  return std::make_shared<Location>(std::move(parts));
}

void Fill(DB& db, int n, int base) {
  for (int i = 1; i <= n; ++i)
    Check(db.Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {Doc(base + i, "L" + std::to_string(base + i))}).error(),
          "fill");
}

const std::string kUpsert = "INSERT INTO `clientes` SET `numcli`=?,`nombre`=? ON DUPLICATE KEY UPDATE `nombre`=?;";

Error Upsert(DB& db, const std::string& xml) {
  auto ev = ParseEventXML(xml);
  if (!ev.ok()) return ev.error();
  const auto& a = ev->Actions[0];
  return db.Exec(kUpsert, {a.Keys->Attrs[0].value, a.Flds->Attrs[0].value, a.Flds->Attrs[0].value}).error();
}

void PostStatus(HttpSession& http, const ReferenceCloud& cloud, const std::string& key, status& st) {
  if (http.Do(cloud.Request("POST", "/sync/api/v2/sync/status", key, DumpJson(st.GetJSON()))).Status != 200)
    Die("bare status");
}

// The sent mark and the sent side's progress in one statement, as the
// engine wrote them before it kept the cloud's id of each own event.
constexpr const char* kBareSentSql =
    "UPDATE `eventosv2` AS `e` LEFT JOIN `eventos_progreso` AS `p` ON `p`.`side` = 'sent' "
    "SET `e`.`sent` = '1', `p`.`hecho` = `e`.`id`, `p`.`hecho_en` = ? WHERE `e`.`id` = ?;";

// The commits and requests of a local run and a sending run, bare; with
// `writeStatus` also the status replacements that sending makes. The
// counters are read between the two.
void BareLocal(DB& db, const ReferenceCloud& cloud, const std::string& key, status& st, bool writeStatus,
               const std::function<void()>& applied) {
  HttpSession http;  // requests on a kept connection, as the routines make them
  Progress progress;
  int64_t unmarked = 0;
  for (;;) {
    auto rows = db.Query("SELECT * FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 100;");
    if (!rows.ok()) Die("bare batch");
    if (rows->empty() || (rows->size() == 1 && std::stoll(*rows->front()[0]) == unmarked)) break;
    for (const SqlRow& r : *rows) {
      const int64_t id = std::stoll(*r[0]);
      if (id == unmarked) continue;
      Progress next = progress;
      next.MySQL = id;
      Check(db.Transaction([&] {
        if (Error err = Upsert(db, *r[1]); !err.ok()) return err;
        if (unmarked != 0) {
          auto marked = db.Exec("UPDATE `eventosv2` SET `processed` = '1' WHERE `id` = ?;", {std::to_string(unmarked)});
          if (!marked.ok()) return marked.error();
        }
        return SaveProgress(db, kParkedLocal, next);
      }),
            "bare local event");
      progress = next;
      unmarked = id;
    }
  }
  if (unmarked != 0)
    Check(db.Exec("UPDATE `eventosv2` SET `processed` = '1' WHERE `id` = ?;", {std::to_string(unmarked)}).error(),
          "mark");
  applied();
  for (;;) {
    auto fail = db.Query("SELECT `id` FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 1;");
    auto rows = db.Query("SELECT * FROM `eventosv2` WHERE `sent` = '0' ORDER BY `id` ASC LIMIT 100;");
    if (!fail.ok() || !rows.ok() || rows->empty()) break;
    for (const SqlRow& r : *rows) {
      auto post = MakeEventPOST(*r[1]);
      if (http.Do(cloud.Request("POST", "/sync/api/v2/sync", key, post->ToJSON().dump())).Status != 201)
        Die("bare post");
      const auto now =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      Check(db.Exec(kBareSentSql, {std::to_string(now), *r[0]}).error(), "sent");
      if (writeStatus) Check(st.SetSentSuccess(std::stoll(*r[0])), "status");
    }
    if (writeStatus) {
      Check(st.SetSentFailure(0, ""), "status");
      Check(st.Flush(), "status flush");
    }
    PostStatus(http, cloud, key, st);
  }
}

// The polls, commits and ERP calls of a remote run, bare; with
// `writeStatus` also the status replacements that a remote run makes.
void BareRemote(DB& db, const ReferenceCloud& cloud, const std::string& key, const std::string& dbf, status& st,
                bool writeStatus) {
  auto erp = NewRazaD(dbf);
  if (!erp.ok()) Die("ERP stand-in: " + erp.error().message());
  HttpSession http;
  Progress progress;
  std::string last = "0";
  for (;;) {
    auto res = http.Do(cloud.Request("GET", "/sync/api/v2/sync?limit=100&lastid=" + last, key));
    auto page = ParseEventGET(res.Body);
    if (!page.ok() || page->Data.empty()) break;
    for (const data& d : page->Data) {
      Progress next = progress;
      next.MySQL = next.ErpInicio = d.Id;
      Check(db.Transaction([&] {
        if (Error err = Upsert(db, d.Info1); !err.ok()) return err;
        return SaveProgress(db, kParkedRemote, next);
      }),
            "bare remote event");
      Check((*erp)->ProcesaEventoV2(d.Info1), "erp");
      // The completion and the event's end commit with the next event, or at the batch's end.
      next.ErpFin = next.Hecho = d.Id;
      progress = next;
      last = std::to_string(d.Id);
      if (writeStatus) Check(st.SetReceivedSuccess(d.Id), "status");
    }
    Check(SaveProgress(db, kParkedRemote, progress), "batch done");
    if (writeStatus) {
      Check(st.SetReceivedFailure(0, ""), "status");
      Check(st.Flush(), "status flush");
    }
    PostStatus(http, cloud, key, st);
  }
  (void)(*erp)->CloseDatabases();
  (*erp)->Release();
}

// --- system calls, counted by strace attached to this process ---

// Per syscall name, the calls made by all threads of this process while
// `body` runs and the seconds they took (wall clock, strace -w: a call that
// waits on the disk or the machine's other work shows there); empty when
// strace is missing or cannot attach.
struct Syscalls {
  std::map<std::string, double> calls, seconds;
};
Syscalls CountSyscalls(const fs::path& out, const std::function<void()>& body) {
  Syscalls got;
  auto& calls = got.calls;
  if (!fs::exists("/usr/bin/strace")) return got;
  ProcessSpec spec;
  spec.program = "/usr/bin/strace";
  spec.args = {"-f", "-c", "-w", "-qq", "-o", out.string(), "-p", std::to_string(getpid())};
  spec.err = Stdio::Null;
  auto tracer = StartProcess(spec);
  if (!tracer.ok()) return got;
  // Attached once every thread names a tracer.
  for (int i = 0; i < 500; ++i) {
    bool all = true;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      const std::string st = ReadAll(task.path() / "status");
      const size_t at = st.find("TracerPid:");
      if (at == std::string::npos || std::atoi(st.c_str() + at + 10) == 0) all = false;
    }
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  body();
  (void)(*tracer)->Terminate();
  (void)(*tracer)->Wait();
  std::istringstream text(ReadAll(out));
  for (std::string line; std::getline(text, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // "% time seconds usecs/call calls [errors] syscall"
    if (f.size() < 5 || f.back() == "total" || f.back() == "syscall" ||
        !std::isdigit(static_cast<unsigned char>(f[0][0])))
      continue;
    calls[f.back()] += std::atof(f[3].c_str());
    got.seconds[f.back()] += std::atof(f[1].c_str());
  }
  return got;
}

double Total(const std::map<std::string, double>& calls) {
  double t = 0;
  for (const auto& [name, c] : calls) t += c;
  return t;
}

long ProcKb(int pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// --- the real worker: catch-up and memory ---

struct WorkerFigures {
  double catchupRate = 0, startToFirst = 0;    // events/s, seconds
  double workerUs = 0, dbUs = 0, cloudUs = 0;  // CPU µs per event while catching up
  long idleKb = 0, busyKb = 0, peakKb = 0;
};

// zurtsync-eventos as branch key-b of a cloud of its own holding `backlog`
// events of branch key-a: the time to apply them, then its memory after it
// has also applied and sent n local rows.
// `name` tells apart the folders and databases of more than one such run.
WorkerFigures RunWorker(const Mysql& m, const fs::path& work, const fs::path& bin, const std::string& name, int dbPid,
                        int backlog, int n, std::vector<std::string>& databases) {
  WorkerFigures out;
  const std::string workerDb = "zbrss_" + name;
  databases.push_back(workerDb);
  ReferenceCloud cloud;
  {
    std::atomic<int> next{1};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        for (int i; (i = next++) <= backlog;) {
          auto post = MakeEventPOST(Doc(50000 + i, "C" + std::to_string(i)));
          if (cloud.Call("POST", "/sync/api/v2/sync", "key-a", post->ToJSON().dump()).Status != 201)
            Die("fill the backlog");
        }
      });
    for (auto& t : posters) t.join();
  }
  auto cloudAdmin = Open(m, cloud.Database());
  const int64_t lastId = std::stoll(Scalar(*cloudAdmin, "SELECT MAX(id) FROM eventos"));

  const fs::path branch = work / ("branch-" + name);
  fs::create_directories(branch / "dbf");
  nlohmann::json config = {{"portsrv", "0"},
                           {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
                           {"cias",
                            {{{"name", workerDb},
                              {"dirdbf", (branch / "dbf").string()},
                              {"apihost", cloud.host},
                              {"apikey", "key-b"},
                              {"plugins", nlohmann::json::array()},
                              {"zurtnubeconcentradora", false}}}}};
  WriteAll(branch / "config.json", config.dump());
  ProcessSpec spec;
  spec.program = (bin / "zurtsync-eventos").string();
  spec.workingDir = branch.string();
  spec.out = Stdio::Null;
  const auto spawned = Steady::now();
  auto worker = StartProcess(spec);
  if (!worker.ok()) Die("zurtsync-eventos: " + worker.error().message());
  const int pid = (*worker)->Pid();
  auto workerDB = [&]() -> std::shared_ptr<DB> {
    for (int i = 0; i < 600; ++i) {
      if (ReadAll(branch / "logs" / (LocalDate(Clock::now()) + ".services.log")).find("Servicio Arrancado") !=
          std::string::npos)
        return Open(m, workerDb);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Die("the worker did not start");
  }();
  out.idleKb = ProcKb(pid, "VmRSS");
  // The first committed event starts the clock; the last one's `hecho` stops it.
  auto progress = [&](const char* column) {
    auto rows = workerDB->Query(std::string("SELECT `") + column + "` FROM eventos_progreso WHERE side = 'remote'");
    return rows.ok() && !rows->empty() && (*rows)[0][0] ? std::stoll(*(*rows)[0][0]) : int64_t{0};
  };
  int64_t firstSeen = 0;
  Steady::time_point first, done;
  double cpu0[3] = {}, cpu1[3] = {};  // worker, mariadbd, cloud
  for (int i = 0;; ++i) {
    if (i > 60 * 1000) Die("the worker did not catch up");
    if (firstSeen == 0) {
      firstSeen = progress("mysql");
      if (firstSeen != 0) {
        first = Steady::now();
        cpu0[0] = ProcessCpuSeconds(pid), cpu0[1] = ProcessCpuSeconds(dbPid), cpu0[2] = ProcessCpuSeconds(cloud.Pid());
      }
    } else if (progress("hecho") == lastId) {
      done = Steady::now();
      cpu1[0] = ProcessCpuSeconds(pid), cpu1[1] = ProcessCpuSeconds(dbPid), cpu1[2] = ProcessCpuSeconds(cloud.Pid());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Events of the backlog applied between the two clocks.
  const double applied = static_cast<double>(lastId - firstSeen);
  out.catchupRate = applied / Seconds(first, done);
  out.startToFirst = Seconds(spawned, first);
  out.workerUs = (cpu1[0] - cpu0[0]) * 1e6 / applied;
  out.dbUs = (cpu1[1] - cpu0[1]) * 1e6 / applied;
  out.cloudUs = (cpu1[2] - cpu0[2]) * 1e6 / applied;

  for (int i = 1; i <= n; ++i)
    Check(workerDB->Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {Doc(40000 + i, "W" + std::to_string(i))}).error(),
          "fill worker");
  for (int i = 0; i < 1200; ++i) {
    auto left = workerDB->Query("SELECT COUNT(*) FROM eventosv2 WHERE sent = 0");
    if (left.ok() && (*left)[0][0] == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  out.busyKb = ProcKb(pid, "VmRSS");
  out.peakKb = ProcKb(pid, "VmHWM");
  (void)(*worker)->Terminate();
  (void)(*worker)->Wait();
  return out;
}

// --- the report ---

struct Side {
  const char* label;
  std::vector<Run> bare, bareStatus, engine;
};

void PrintRuns(const char* name, const std::vector<Run>& runs, bool local) {
  std::vector<double> rate, self, db, cloud, commits, send, stmts, sw;
  for (const Run& r : runs) {
    rate.push_back(r.rate), self.push_back(r.selfUs), db.push_back(r.dbUs), cloud.push_back(r.cloudUs);
    commits.push_back(r.commits), send.push_back(r.sendCommits), stmts.push_back(r.statements);
    sw.push_back(r.switches);
  }
  std::fprintf(stderr, "    %-14s %9.0f %9.0f %9.0f %9.0f %10.2f", name, Median(rate), Median(self), Median(db),
               Median(cloud), Median(commits));
  if (local) std::fprintf(stderr, " %8.2f", Median(send));
  std::fprintf(stderr, " %8.1f %8.1f\n", Median(stmts), Median(sw));
}

struct Paired {
  double median, q1, q3, lo, hi;
};

Paired Pair(const std::vector<Run>& a, const std::vector<Run>& b, double Run::*field) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i].*field > 0 ? a[i].*field / (b[i].*field) : 0);
  return {Median(r), Quantile(r, 0.25), Quantile(r, 0.75), Quantile(r, 0), Quantile(r, 1)};
}

void PrintPaired(const char* what, const Paired& p, const char* goal) {
  std::fprintf(stderr, "    %-40s %.3f  [quartiles %.3f, %.3f; range %.3f, %.3f]%s\n", what, p.median, p.q1, p.q3, p.lo,
               p.hi, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 500;
  const int kRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  constexpr int kBacklog = 10000;
  const Mysql m = BenchMysqlFromEnv();
  auto exe = ExecutablePath();
  if (!exe.ok()) Die("own path");
  const fs::path bin = fs::path(*exe).parent_path().parent_path() / "bin";
  const std::string tag = std::to_string(CurrentProcessId());
  const fs::path work = fs::temp_directory_path() / ("zurt-bench-engine-" + tag);
  fs::create_directories(work / "status");
  fs::current_path(work);
  // The routines' progress lines are discarded, as under the service (its
  // workers' output goes to the null device, so the echo is never written);
  // the figures go to stderr.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Die("stdout");
  EnsureLogDir();

  const std::string flush = DurableServer(m);
  auto stats = Open(m, "");
  const int dbPid = PidFromFile(Scalar(*stats, "SELECT @@pid_file"));
  const std::string load = [] {
    std::ifstream f("/proc/loadavg");
    std::string a;
    f >> a;
    return a;
  }();

  std::vector<std::string> databases;
  const std::string floorDb = "zbfloor_" + tag;
  databases.push_back(floorDb);
  Check(stats->Exec("CREATE DATABASE IF NOT EXISTS " + QuoteIdent(floorDb)).error(), "floor database");
  const double floorBefore = CommitSeconds(m, floorDb, 200);
  // The real worker first, on a cloud of its own: its backlog is the only
  // thing there for it. Then the same once more with commits not waited
  // onto the disk (flush at commit 2), for what the engine itself reaches.
  const WorkerFigures worker = RunWorker(m, work, bin, tag, dbPid, kBacklog, n, databases);
  WorkerFigures lazy;
  if (flush != "2") {
    Check(stats->Exec("SET GLOBAL innodb_flush_log_at_trx_commit = 2").error(), "flush 2");
    lazy = RunWorker(m, work, bin, tag + "_lazy", dbPid, kBacklog, n, databases);
    Check(stats->Exec("SET GLOBAL innodb_flush_log_at_trx_commit = " + flush).error(), "flush back");
  }

  // One post per event, as the bare loop posts: batches are another
  // protocol, which bench/wan measures.
  ReferenceCloud cloud(false, {"--no-batches"});
  const Meter meter(stats, dbPid, cloud.Pid());
  LocationRegistry registry;
  int serial = 0;
  auto freshLocation = [&](const std::string& prefix) {
    const std::string name = prefix + tag + "_" + std::to_string(serial++);
    databases.push_back(name);
    return MakeLocation(m, name, cloud, "key-a", work / ("dbf-" + name));
  };

  // --- local: each run on its own fresh queue ---
  auto bareLocalRun = [&](bool writeStatus) {
    auto bare = freshLocation(writeStatus ? "zbbares_" : "zbbare_");
    Fill(*bare->MySQL().DB, n, 10000);
    Run r;
    const Counters a = meter.Now();
    Counters mid;
    auto t0 = Steady::now();
    BareLocal(*bare->MySQL().DB, cloud, "key-a", *bare->Status(), writeStatus, [&] { mid = meter.Now(); });
    r.rate = n / Seconds(t0, Steady::now());
    const Counters b = meter.Now();
    PerEvent(r, a, b, n);
    r.commits = (mid.commits - a.commits) / n;
    r.sendCommits = (b.commits - mid.commits) / n;
    return r;
  };
  auto engineLocalRun = [&] {
    auto loc = freshLocation("zbeng_");
    loc->Status()->HoldSuccessesFor(kEngineStatusEvery);  // as the engine's start-up sets it
    const std::string key = "local-" + std::to_string(serial);
    registry.Put(key, loc);
    Fill(*loc->MySQL().DB, n, 20000);
    Run r;
    const Counters a = meter.Now();
    auto t0 = Steady::now();
    ProcessLocalEvents(key, registry);
    const Counters mid = meter.Now();
    SyncSend(key, registry);
    r.rate = n / Seconds(t0, Steady::now());
    const Counters b = meter.Now();
    PerEvent(r, a, b, n);
    r.commits = (mid.commits - a.commits) / n;
    r.sendCommits = (b.commits - mid.commits) / n;
    if (loc->Status()->GetJSON()["sent"]["success"]["id"] != n) Die("the engine did not send every row");
    registry.Remove(key);
    return r;
  };

  // --- remote: n events of branch B (the rows posted above are A's own) ---
  for (int i = 1; i <= n; ++i) {
    auto post = MakeEventPOST(Doc(30000 + i, "R" + std::to_string(i)));
    if (cloud.Call("POST", "/sync/api/v2/sync", "key-b", post->ToJSON().dump()).Status != 201) Die("fill cloud");
  }
  auto bareRemoteRun = [&](bool writeStatus) {
    auto bare = freshLocation(writeStatus ? "zbbarers_" : "zbbarer_");
    Run r;
    const Counters a = meter.Now();
    auto t0 = Steady::now();
    BareRemote(*bare->MySQL().DB, cloud, "key-a", bare->Activex()->DirDBF, *bare->Status(), writeStatus);
    r.rate = n / Seconds(t0, Steady::now());
    const Counters b = meter.Now();
    PerEvent(r, a, b, n);
    r.commits = (b.commits - a.commits) / n;
    return r;
  };
  auto engineRemoteRun = [&] {
    auto loc = freshLocation("zbengr_");
    loc->Status()->HoldSuccessesFor(kEngineStatusEvery);  // as the engine's start-up sets it
    const std::string key = "remote-" + std::to_string(serial);
    registry.Put(key, loc);
    Run r;
    const Counters a = meter.Now();
    auto t0 = Steady::now();
    ProcesRemoteEvents(key, registry);
    r.rate = n / Seconds(t0, Steady::now());
    const Counters b = meter.Now();
    PerEvent(r, a, b, n);
    r.commits = (b.commits - a.commits) / n;
    if (loc->MySQL().DB->Query("SELECT COUNT(*) FROM clientes")->at(0)[0] != std::to_string(n))
      Die("remote incomplete");
    registry.Remove(key);
    return r;
  };

  // Rotated rounds: whatever drifts during the benchmark (the machine's
  // other load above all) falls on all three runs of a side alike.
  auto rounds = [&](Side& side, const std::function<Run(int)>& runOf) {
    for (int round = 0; round < kRounds; ++round) {
      Run got[3];
      for (int k = 0; k < 3; ++k) {
        const int which = (round + k) % 3;
        got[which] = runOf(which);
      }
      side.bare.push_back(got[0]), side.bareStatus.push_back(got[1]), side.engine.push_back(got[2]);
      std::fprintf(stderr, "  %s, round %d: bare %.0f/s, bare+status %.0f/s, engine %.0f/s (ratio %.2f)\n", side.label,
                   round + 1, got[0].rate, got[1].rate, got[2].rate, got[0].rate > 0 ? got[2].rate / got[0].rate : 0);
    }
  };
  Side local{"local", {}, {}, {}}, remote{"remote", {}, {}, {}};
  rounds(local, [&](int which) { return which == 2 ? engineLocalRun() : bareLocalRun(which == 1); });
  rounds(remote, [&](int which) { return which == 2 ? engineRemoteRun() : bareRemoteRun(which == 1); });

  const double floorAfter = CommitSeconds(m, floorDb, 200);

  // --- system calls of each loop, one extra run each under strace ---
  Syscalls sys[4];
  const char* sysNames[4] = {"local bare", "local engine", "remote bare", "remote engine"};
  sys[0] = CountSyscalls(work / "strace-0.txt", [&] { bareLocalRun(false); });
  sys[1] = CountSyscalls(work / "strace-1.txt", [&] { engineLocalRun(); });
  sys[2] = CountSyscalls(work / "strace-2.txt", [&] { bareRemoteRun(false); });
  sys[3] = CountSyscalls(work / "strace-3.txt", [&] { engineRemoteRun(); });

  std::fprintf(stderr,
               "bench_engine: %d events per run, one location, zurtsync-cloud and MariaDB on loopback, "
               "innodb_flush_log_at_trx_commit=%s, %d paired rounds, load average %s at start\n",
               n, flush.c_str(), kRounds, load.c_str());
  for (Side* side : {&local, &remote}) {
    const bool isLocal = side == &local;
    std::fprintf(stderr, "  %s (%s), medians per run:\n", side->label,
                 isLocal ? "applied and sent" : "fetched and applied, + ERP");
    std::fprintf(stderr, "    %-14s %9s %9s %9s %9s %10s%s %8s %8s\n", "", "events/s", "µs self", "µs mysqld",
                 "µs cloud", isLocal ? "commits:ap" : "commits", isLocal ? "     send" : "", "stmts", "vcsw");
    PrintRuns("bare", side->bare, isLocal);
    PrintRuns("bare + status", side->bareStatus, isLocal);
    PrintRuns("engine", side->engine, isLocal);
    std::fprintf(stderr, "   paired, engine / bare:\n");
    PrintPaired("throughput", Pair(side->engine, side->bare, &Run::rate), "  (goal >= 0.9)");
    PrintPaired("CPU per event, this process", Pair(side->engine, side->bare, &Run::selfUs), "");
    PrintPaired("CPU per event, mariadbd", Pair(side->engine, side->bare, &Run::dbUs), "");
    PrintPaired("throughput, engine / (bare + status)", Pair(side->engine, side->bareStatus, &Run::rate), "");
    PrintPaired("throughput, (bare + status) / bare", Pair(side->bareStatus, side->bare, &Run::rate), "");
  }
  std::fprintf(stderr,
               "  (commits: the server's read-write commits per event, the cloud's included; local 'ap' while\n"
               "   applying, 'send' while sending; goals: at most 1 per local event applied, 2 per remote event;\n"
               "   stmts: the statements the server was sent per event, the cloud's included;\n"
               "   µs: CPU per event of each process; vcsw: this process's voluntary context switches per event)\n");
  std::fprintf(stderr,
               "  system calls per event, and the wall time spent in them under the tracer (one run of %d\n"
               "  events each under strace -f -c -w):\n",
               n);
  if (sys[0].calls.empty()) std::fprintf(stderr, "    (strace not available)\n");
  for (int k = 0; k < 4 && !sys[k].calls.empty(); ++k) {
    auto top = [&](const std::map<std::string, double>& of, double scale, const char* format) {
      std::vector<std::pair<double, std::string>> sorted;
      for (const auto& [name, c] : of) sorted.push_back({c, name});
      std::sort(sorted.rbegin(), sorted.rend());
      for (size_t i = 0; i < sorted.size() && i < 9; ++i)
        std::fprintf(stderr, format, sorted[i].second.c_str(), sorted[i].first * scale / n);
      std::fprintf(stderr, "\n");
    };
    std::fprintf(stderr, "    %-14s %6.1f calls:", sysNames[k], Total(sys[k].calls) / n);
    top(sys[k].calls, 1, " %s %.2f");
    std::fprintf(stderr, "    %-14s %6.0f µs in them:", "", Total(sys[k].seconds) * 1e6 / n);
    top(sys[k].seconds, 1e6, " %s %.0f");
  }
  std::fprintf(stderr,
               "  catch-up: zurtsync-eventos applied a backlog of %d remote events at %.0f events/s (first to last "
               "commit; %.1f s from its start to the first;\n    CPU per event %.0f µs worker, %.0f µs mariadbd, %.0f "
               "µs cloud)  "
               "(goal >= 2000)\n",
               kBacklog, worker.catchupRate, worker.startToFirst, worker.workerUs, worker.dbUs, worker.cloudUs);
  if (lazy.catchupRate > 0)
    std::fprintf(stderr,
                 "  catch-up with innodb_flush_log_at_trx_commit=2 (commits not waited onto the disk): %.0f events/s; "
                 "CPU per event %.0f µs worker, %.0f µs mariadbd, %.0f µs cloud\n",
                 lazy.catchupRate, lazy.workerUs, lazy.dbUs, lazy.cloudUs);
  const double commitFloor = (floorBefore + floorAfter) / 2;
  std::fprintf(stderr,
               "  one commit alone on this server: %.2f ms before the rounds, %.2f ms after; at 2 commits per event\n"
               "    no loop passes %.0f events/s, at 1 commit per event %.0f events/s\n",
               floorBefore * 1e3, floorAfter * 1e3, 1 / (2 * commitFloor), 1 / commitFloor);
  std::fprintf(stderr,
               "  worker resident memory: %.1f MB at rest, %.1f MB after the backlog and %d local events, peak %.1f MB"
               "  (goal < 20 MB)\n",
               worker.idleKb / 1024.0, worker.busyKb / 1024.0, n, worker.peakKb / 1024.0);
  std::fflush(stderr);

  auto med = [](const std::vector<Run>& v) {
    std::vector<double> r;
    for (const Run& x : v) r.push_back(x.rate);
    return Median(r);
  };
  // The table's ratio is of the medians; the paired medians are in the report above.
  BenchRowTo(stderr, "engine: local events applied and sent", "events/s", med(local.engine), med(local.bare));
  BenchRowTo(stderr, "engine: remote events fetched and applied", "events/s", med(remote.engine), med(remote.bare));
  BenchRowTo(stderr, "engine: catch-up of 10,000 remote events", "events/s", worker.catchupRate);
  if (lazy.catchupRate > 0) BenchRowTo(stderr, "engine: catch-up, flush at commit 2", "events/s", lazy.catchupRate);
  BenchRowTo(stderr, "engine: one commit alone", "ms", commitFloor * 1e3);
  BenchRowTo(stderr, "engine: worker resident memory (peak)", "MB", worker.peakKb / 1024.0);

  auto server = Open(m, "");
  for (const std::string& db : databases) (void)server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(db));
  std::error_code ec;
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(work, ec);
  return 0;
}
