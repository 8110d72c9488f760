/*
 * Posts a batch of customer events to a reference cloud from four threads, then times a freshly
 * started worker process as it takes that backlog up, twice per round: straight from the cloud and
 * through a delay proxy. The backlog must be complete first, because its highest id is the stop
 * mark for each run. A run learns the worker's state from outside, through its log and then its
 * progress row in MySQL, and turns two samples of time and CPU into per-event figures. Medians
 * over the rounds make the final report, and a step that fails ends the whole program.
 */
#include "receiving.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_row.h"
#include "delayproxy/delay_proxy.h"
#include "proc_cpu.h"
#include "qelvan/qelvan.h"
#include "reference_cloud.h"
#include "platform/process.h"
#include "support/event_doc.h"
#include "utils/clock.h"
#include "utils/db_mysql.h"

namespace {

namespace fs = std::filesystem;
using namespace zurt;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

[[noreturn]] void Abort(const std::string& what) {
  std::fprintf(stderr, "bench_wan receiving: %s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<DB> Connect(const BenchMysql& m, const std::string& database) {
  OpenResult r = OpenMYSQL(m.user, m.password, m.host, m.port, database);
  if (!r.err.ok()) Abort("MySQL " + database + ": " + r.err.message());
  return r.db;
}

// First column of the first row. A failed query, an empty result and a NULL all come back as "",
// so callers cannot tell them apart.
std::string Value(DB& db, const std::string& sql) {
  auto rows = db.Query(sql);
  if (!rows.ok() || rows->empty() || !(*rows)[0][0]) return "";
  return *(*rows)[0][0];
}

// Takes over Value's "" as 0, which lets the polling in ReceiveAll read a missing row or a NULL as
// "nothing yet". Text that is not a number makes std::stoll throw.
int64_t Int(DB& db, const std::string& sql) {
  const std::string v = Value(db, sql);
  return v.empty() ? 0 : std::stoll(v);
}

// The processes whose CPU is counted, and their CPU seconds at one moment.
struct Cpu {
  double worker = 0, db = 0, cloud = 0;
  // The readings are running totals per process, so one sample means nothing alone; ReceiveAll
  // uses the difference of two.
  static Cpu Of(int worker, int db, int cloud) {
    return {ProcessCpuSeconds(worker), ProcessCpuSeconds(db), ProcessCpuSeconds(cloud)};
  }
};

// Averages over one run's timed window. ReceiveAll leaves bytesDownPerEvent at 0; the caller fills
// it in for the proxied leg, the only one with a proxy to ask.
struct Received {
  double eventsPerSecond = 0;
  double workerUs = 0, dbUs = 0, cloudUs = 0;  // CPU per event
  double bytesDownPerEvent = 0;                // carried by the link (proxied only)
};

// zurtsync-eventos as branch key-b of `apiHost`, on a fresh database
// `database`, from its start until it has applied the cloud's events up to `lastId`.
Received ReceiveAll(const BenchMysql& m, const fs::path& dir, const fs::path& bin, const std::string& database,
                    const std::string& apiHost, int64_t lastId, int dbPid, int cloudPid) {
  fs::create_directories(dir / "dbf");
  auto server = Connect(m, "");
  if (!server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(database)).ok()) Abort("drop " + database);
  // The extra braces around the "cias" entry make it an array holding one object. Dropping a pair
  // would change the JSON's shape.
  const nlohmann::json config = {
      {"portsrv", "0"},
      {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
      {"cias",
       {{{"name", database},
         {"dirdbf", (dir / "dbf").string()},
         {"apihost", apiHost},
         {"apikey", "key-b"},
         {"plugins", nlohmann::json::array()},
         {"zurtnubeconcentradora", false}}}}};
  // Written before the process starts, since the worker opens its configuration in its working
  // directory, which is `dir`.
  WriteAll(dir / "config.json", config.dump());
  ProcessSpec spec;
  spec.program = (bin / "zurtsync-eventos").string();
  spec.workingDir = dir.string();
  spec.out = Stdio::Null;
  auto started = StartProcess(spec);
  if (!started.ok()) Abort("zurtsync-eventos: " + started.error().message());
  std::unique_ptr<ChildProcess> engine = std::move(*started);
  const int pid = engine->Pid();

  const fs::path services = dir / "logs" / (LocalDate(Clock::now()) + ".services.log");
  std::shared_ptr<DB> db;
  // At least 60 s of patience (6000 waits of 10 ms). The database was dropped above and is not
  // created again here, so connecting to it has to wait until the log reports the start.
  for (int i = 0; i < 6000 && !db; ++i) {
    if (ReadAll(services).find("Servicio Arrancado") != std::string::npos) db = Connect(m, database);
    else if (engine->TryWait()) Abort("zurtsync-eventos ended at start-up; see " + dir.string());
    else std::this_thread::sleep_for(10ms);
  }
  if (!db) Abort("zurtsync-eventos did not start; see " + dir.string());

  // The first committed event starts the clock; the last one's `hecho` stops it.
  auto column = [&](const char* name) {
    return Int(*db, "SELECT `" + std::string(name) + "` FROM eventos_progreso WHERE side = 'remote'");
  };
  int64_t firstSeen = 0;
  Steady::time_point first, done;
  Cpu cpu0, cpu1;
  // The allowance grows with the backlog: a last id of 20000 gives 60 s + 200 s = 260 s.
  const auto limit = Steady::now() + 60s + std::chrono::milliseconds(lastId * 10);
  for (;;) {
    if (Steady::now() > limit) Abort("the worker did not receive everything; see " + dir.string());
    // Two phases, one per pass: first wait for a nonzero id, then for the last one. As a sleep
    // lies between them, `done` is later than `first` by at least 5 ms.
    if (firstSeen == 0) {
      firstSeen = column("mysql");
      if (firstSeen != 0) first = Steady::now(), cpu0 = Cpu::Of(pid, dbPid, cloudPid);
    } else if (column("hecho") == lastId) {
      done = Steady::now(), cpu1 = Cpu::Of(pid, dbPid, cloudPid);
      break;
    }
    // Sets how finely the start and the stop are seen. The polling queries also run on the
    // measured server, so a shorter pause would add to its CPU figure.
    std::this_thread::sleep_for(5ms);
  }
  (void)engine->Terminate();  // the end of a measurement: nothing to do about a failed stop
  (void)engine->Wait();
  (void)server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(database));

  // Events up to `firstSeen` were committed before the clock started and are left out: first seen
  // at 40 with a last id of 20000 counts 19960.
  const double applied = static_cast<double>(lastId - firstSeen);
  Received r;
  r.eventsPerSecond = applied / std::chrono::duration<double>(done - first).count();
  r.workerUs = (cpu1.worker - cpu0.worker) * 1e6 / applied;
  r.dbUs = (cpu1.db - cpu0.db) * 1e6 / applied;
  r.cloudUs = (cpu1.cloud - cpu0.cloud) * 1e6 / applied;
  return r;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// {3, 1, 2, 10} gives 2.5. The empty case is tested before `h - 1` could wrap around.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.empty() ? 0 : v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

}  // namespace

void MeasureReceiving(const BenchMysql& m, const fs::path& work, const fs::path& bin, const std::string& tag,
                      const ReceivingOptions& o) {
  ReferenceCloud cloud;
  {
    std::atomic<int> next{1};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
      posters.emplace_back([&] {
        // The shared counter hands each number to one thread; a thread stops at its first number
        // past `o.events`. With 20000 events the customers are 60001 to 80000, reaching the cloud
        // in no fixed order.
        for (int i; (i = next++) <= o.events;) {
          const std::string n = std::to_string(60000 + i);
          auto post = MakeEventPOST(test::CustomerDoc(n, "V" + n, "Cliente remoto " + n));
          if (!post.ok() || cloud.Call("POST", "/sync/api/v2/sync", "key-a", post->ToJSON().dump()).Status != 201)
            Abort("fill the cloud");
        }
      });
    for (auto& t : posters) t.join();
  }
  auto stats = Connect(m, "");
  // Durable commits, as the engine's figures are measured (MariaDB's default;
  // ZURT_BENCH_FLUSH_AT_COMMIT picks another policy), put back at the end.
  const std::string flushBefore = Value(*stats, "SELECT @@GLOBAL.innodb_flush_log_at_trx_commit");
  const std::string flush = BenchEnv("ZURT_BENCH_FLUSH_AT_COMMIT", "1");
  // The value is pasted into the SET GLOBAL statement below, so nothing but these three settings
  // may pass.
  if (flush != "0" && flush != "1" && flush != "2") Abort("ZURT_BENCH_FLUSH_AT_COMMIT must be 0, 1 or 2");
  if (!stats->Exec("SET GLOBAL innodb_flush_log_at_trx_commit = " + flush).ok())
    Abort("innodb_flush_log_at_trx_commit (the bench's MySQL user needs SUPER)");
  // Declared after `stats`, hence destroyed before it: the connection it refers to is still open
  // when the old value is written back.
  struct PutBack {
    DB& db;
    std::string value;
    ~PutBack() { (void)db.Exec("SET GLOBAL innodb_flush_log_at_trx_commit = " + value); }
  } putBack{*stats, flushBefore};
  const int dbPid = PidFromFile([&] {
    auto rows = stats->Query("SELECT @@pid_file");
    return rows.ok() && !rows->empty() && (*rows)[0][0] ? *(*rows)[0][0] : std::string();
  }());
  // Read after the posters were joined, so no later event can raise it. ReceiveAll waits for
  // exactly this id.
  const int64_t lastId = Int(*Connect(m, cloud.Database()), "SELECT MAX(id) FROM eventos");

  const std::string rate =
      o.bitsPerSecond > 0 ? std::to_string(o.bitsPerSecond / 1'000'000) + " Mbit/s" : "no rate limit";
  std::fprintf(
      stderr,
      "\nbench_wan: %d remote events received and applied by zurtsync-eventos, directly and through\n"
      "  a link of RTT %d ms and %s, in %d paired rounds of rotated order, innodb_flush_log_at_trx_commit=%s\n",
      o.events, o.rttMs, rate.c_str(), o.rounds, flush.c_str());
  std::fprintf(stderr, "  %-6s %-8s %10s %14s %14s %14s %14s\n", "round", "link", "events/s", "worker µs/ev",
               "mariadbd µs/ev", "cloud µs/ev", "bytes down/ev");
  std::vector<Received> direct, linked;
  std::vector<double> ratios;
  for (int round = 0; round < o.rounds; ++round) {
    Received d, l;
    for (int leg = 0; leg < 2; ++leg) {
      // Round 0 runs direct then link, round 1 link then direct, and so on, so that a drift of the
      // machine does not always favour the same leg.
      const bool throughLink = (leg + round) % 2 == 1;
      const std::string name = "zbwanrx" + std::to_string(round) + (throughLink ? "l_" : "d_") + tag;
      const fs::path dir = work / ("receive-" + std::to_string(round) + (throughLink ? "-link" : "-direct"));
      if (!throughLink) {
        d = ReceiveAll(m, dir, bin, name, cloud.host, lastId, dbPid, cloud.Pid());
        continue;
      }
      // Half the round trip, in microseconds: 50 ms becomes 25,000. A new proxy for each linked
      // leg keeps its byte count to that run.
      DelayProxy proxy(cloud.port, std::chrono::microseconds(o.rttMs * 500));
      proxy.LimitRate(o.bitsPerSecond);
      l = ReceiveAll(m, dir, bin, name, "http://127.0.0.1:" + std::to_string(proxy.Port()), lastId, dbPid, cloud.Pid());
      // Divided by the whole backlog, not by the timed part, because the proxy counts from the
      // worker's start.
      l.bytesDownPerEvent = static_cast<double>(proxy.BytesDown()) / o.events;
    }
    for (const Received* r : {&d, &l})
      std::fprintf(stderr, "  %-6d %-8s %10.0f %14.0f %14.0f %14.0f %14.0f\n", round + 1, r == &d ? "direct" : "link",
                   r->eventsPerSecond, r->workerUs, r->dbUs, r->cloudUs, r->bytesDownPerEvent);
    direct.push_back(d);
    linked.push_back(l);
    ratios.push_back(l.eventsPerSecond / d.eventsPerSecond);
  }
  auto med = [](const std::vector<Received>& v, double Received::*field) {
    std::vector<double> x;
    for (const Received& r : v) x.push_back(r.*field);
    return Median(x);
  };
  // The median of per-round ratios, not the ratio of the medians. Direct 100, 200, 300 against
  // link 90, 160, 150 gives ratios 0.9, 0.8, 0.5 and so 0.8, where the medians would give 150 /
  // 200 = 0.75.
  const double ratio = Median(ratios);
  std::fprintf(stderr,
               "  median: direct %.0f events/s, link %.0f events/s; paired ratio %.2f (goal >= 0.8)\n"
               "  CPU per event, direct / link: worker %.0f / %.0f µs, mariadbd %.0f / %.0f µs, cloud %.0f / %.0f µs\n",
               med(direct, &Received::eventsPerSecond), med(linked, &Received::eventsPerSecond), ratio,
               med(direct, &Received::workerUs), med(linked, &Received::workerUs), med(direct, &Received::dbUs),
               med(linked, &Received::dbUs), med(direct, &Received::cloudUs), med(linked, &Received::cloudUs));
  const std::string figure =
      "wan: receiving " + std::to_string(o.events) + ", RTT " + std::to_string(o.rttMs) + " ms, " + rate;
  BenchRowTo(stderr, figure.c_str(), "events/s", med(linked, &Received::eventsPerSecond),
             med(direct, &Received::eventsPerSecond));
  BenchRowTo(stderr, (figure + ", paired ratio").c_str(), "ratio", ratio);
  BenchRowTo(stderr, (figure + ", worker CPU").c_str(), "µs/event", med(linked, &Received::workerUs),
             med(direct, &Received::workerUs));
}
