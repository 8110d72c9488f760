// Sending over a wide-area link: a branch (the real zurtsync-eventos) sends
// a queue of events to zurtsync-cloud over HTTPS through a loopback proxy
// that delays every byte by half a round trip each way.
//
// Sending is sequential by design (an event is posted only once the one
// before it was accepted), so the link allows at most one event per round
// trip: the limit is 1000/RTT events/s. For each round trip the report gives
// the events/s of the queue, that limit, the ratio, and the TCP connections
// the branch opened (counted at the proxy).
//
// Then the time from storing an event to its arrival at the cloud: events
// stored at random moments, each waiting for the next 10-second tick; the
// report gives that wait and what follows it.
//
// Then receiving (receiving.h): a backlog of remote events applied through
// a link of 50 ms and 10 Mbit/s beside the same engine with no link.
//
// The queue and latency figures are for a cloud without batches (one event
// per post, the plain protocol). Last, sending a backlog (a branch back
// after a day offline) over a link of 50 ms and 10 Mbit/s: in gzip batches
// to a cloud that takes them, in plain batches to one that takes no gzip
// bodies, and one event per post to one without batches, in paired rotated
// rounds; for each the events/s, the bytes on the wire per event, the share
// of the link's byte rate used, and the CPU per event of the engine and the
// cloud.
//
//   bench_wan [QUEUE, default 200] [RECEIVED, default 20000] [ROUNDS, default 4] [MBITS, default 10; 0 no limit]
//             [BACKLOG, default 20000]
// MariaDB from ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD; the programs from the
// build's bin directory.
//
// The branch trusts certificates through the system store only. The cloud's
// self-signed certificate is added to that store for the branch alone: the
// branch runs in a private mount namespace (unshare) where the system bundle
// is replaced by the system bundle plus that certificate. Where namespaces
// are not available the benchmark falls back to plain HTTP and says so.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_env.h"
#include "bench_row.h"
#include "proc_cpu.h"
#include "receiving.h"
#include "reference_cloud.h"
#include "delayproxy/delay_proxy.h"
#include "http/http_client.h"
#include "platform/net.h"
#include "platform/process.h"
#include "utils/clock.h"
#include "utils/db_mysql.h"
#include "support/event_doc.h"

namespace {

namespace fs = std::filesystem;
using namespace zurt;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

using Mysql = BenchMysql;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_wan: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Doc(int numcli) {
  std::string n = std::to_string(numcli);
  return test::CustomerDoc(n, "W" + n, "Cliente " + n);
}

std::shared_ptr<DB> Open(const Mysql& m, const std::string& db) {
  OpenResult r = OpenMYSQL(m.user, m.password, m.host, m.port, db);
  if (!r.err.ok()) Die("MySQL " + db + ": " + r.err.message());
  return r.db;
}

long Count(DB& db, const std::string& sql) {
  auto rows = db.Query(sql);
  if (!rows.ok() || rows->empty() || !(*rows)[0][0]) return -1;
  return std::stol(*(*rows)[0][0]);
}

// One branch: zurtsync-eventos with one location whose cloud is `apiHost`.
struct Branch {
  fs::path dir;
  std::string database;
  std::unique_ptr<ChildProcess> engine;
  std::shared_ptr<DB> db;
  Steady::time_point schedulersStarted;  // when the engine logged the start of its local scheduler

  Branch(const Mysql& m, const fs::path& where, const fs::path& bin, const std::string& name,
         const std::string& apiHost, const fs::path& bundle)
      : dir(where), database(name) {
    fs::create_directories(dir / "dbf");
    auto server = Open(m, "");
    if (!server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(database)).ok()) Die("drop " + database);
    nlohmann::json config = {{"portsrv", "0"},
                             {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
                             {"cias",
                              {{{"name", database},
                                {"dirdbf", (dir / "dbf").string()},
                                {"apihost", apiHost},
                                {"apikey", "key-a"},
                                {"plugins", nlohmann::json::array()},
                                {"zurtnubeconcentradora", false}}}}};
    WriteAll(dir / "config.json", config.dump());
    ProcessSpec spec;
    const std::string program = (bin / "zurtsync-eventos").string();
    if (bundle.empty()) {
      spec.program = program;
    } else {
      spec.program = "/usr/bin/unshare";
      spec.args = {
          "-rm",           "/bin/sh", "-c", "mount --bind \"$0\" " + std::string(kSystemBundle) + " && exec \"$1\"",
          bundle.string(), program};
    }
    spec.workingDir = dir.string();
    spec.out = Stdio::Null;
    auto e = StartProcess(spec);
    if (!e.ok()) Die("zurtsync-eventos: " + e.error().message());
    engine = std::move(*e);
    const fs::path services = dir / "logs" / (LocalDate(Clock::now()) + ".services.log");
    for (int i = 0; i < 6000; ++i) {
      std::string log = ReadAll(services);
      if (schedulersStarted == Steady::time_point() &&
          log.find("Iniciando Rutina de procesar eventos locales...") != std::string::npos)
        schedulersStarted = Steady::now();
      if (log.find("Servicio Arrancado") != std::string::npos) {
        db = Open(m, database);
        return;
      }
      if (engine->TryWait()) Die("zurtsync-eventos ended at start-up; see " + dir.string());
      std::this_thread::sleep_for(10ms);
    }
    Die("zurtsync-eventos did not start; see " + dir.string());
  }
  ~Branch() {  // the end of a measurement: nothing to do about a failed stop
    (void)engine->Terminate();
    (void)engine->Wait();
  }

  // The first local tick at or after `t`.
  Steady::time_point NextTick(Steady::time_point t) const {
    auto since = t - schedulersStarted;
    auto ticks = since / 10s + 1;
    return schedulersStarted + ticks * 10s;
  }
};

struct QueueResult {
  double eventsPerSecond = 0;
  int connectionsStartUp = 0, connectionsQueue = 0;
};

// A queue of `n` applied events, stored before the first tick, sent in one run.
QueueResult SendQueue(const Mysql& m, const fs::path& work, const fs::path& bin, const ReferenceCloud& cloud,
                      const fs::path& bundle, int rttMs, int n, const std::string& tag) {
  const int target = bundle.empty() ? cloud.port : cloud.httpsPort;
  DelayProxy proxy(target, std::chrono::microseconds(rttMs * 500));
  const std::string scheme = bundle.empty() ? "http" : "https";
  Branch b(m, work / ("queue-" + std::to_string(rttMs)), bin, "zbwan" + std::to_string(rttMs) + "_" + tag,
           scheme + "://127.0.0.1:" + std::to_string(proxy.Port()), bundle);
  QueueResult r;
  r.connectionsStartUp = proxy.ConnectionsAccepted();
  for (int i = 1; i <= n; ++i)
    if (!b.db->Exec("INSERT INTO eventosv2 (xml, processed) VALUES (?, 1)", {Doc(10000 + i)}).ok()) Die("fill");
  if (Steady::now() > b.NextTick(b.schedulersStarted)) Die("the queue was not stored before the first tick");

  Steady::time_point first{}, last{};
  const auto limit = Steady::now() + 60s + std::chrono::milliseconds(rttMs) * n * 5;
  while (Steady::now() < limit) {
    long sent = Count(*b.db, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1");
    auto now = Steady::now();
    if (sent >= 1 && first == Steady::time_point()) first = now;
    if (sent == n) {
      last = now;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (last == Steady::time_point()) Die("the queue was not sent at RTT " + std::to_string(rttMs) + " ms");
  r.eventsPerSecond = (n - 1) / Seconds(last - first);
  r.connectionsQueue = proxy.ConnectionsAccepted() - r.connectionsStartUp;
  return r;
}

struct LatencyResult {
  double meanTotal = 0, maxTotal = 0, meanAfterTick = 0, maxAfterTick = 0;
  int events = 0;
};

// `n` events stored one by one at random moments over about three ticks;
// for each, the time until the branch has it marked sent (the cloud accepted it).
LatencyResult PostToCloudTimes(const Mysql& m, const fs::path& work, const fs::path& bin, const ReferenceCloud& cloud,
                               const fs::path& bundle, int rttMs, int n, const std::string& tag) {
  const int target = bundle.empty() ? cloud.port : cloud.httpsPort;
  DelayProxy proxy(target, std::chrono::microseconds(rttMs * 500));
  const std::string scheme = bundle.empty() ? "http" : "https";
  Branch b(m, work / "latency", bin, "zbwanlat_" + tag, scheme + "://127.0.0.1:" + std::to_string(proxy.Port()),
           bundle);
  std::mt19937 rng(20);
  std::uniform_int_distribution<int> gapMs(0, 1200);
  struct Stored {
    long id = 0;
    Steady::time_point due, at, sentAt;
  };
  std::vector<Stored> stored(static_cast<size_t>(n));
  Steady::time_point due = Steady::now();
  for (auto& s : stored) s.due = due += std::chrono::milliseconds(gapMs(rng));
  // Stores each event at its moment and, in between, looks for the ones sent.
  size_t next = 0, sent = 0;
  const auto limit = due + 30s;
  while (sent < stored.size() && Steady::now() < limit) {
    if (next < stored.size() && Steady::now() >= stored[next].due) {
      stored[next].at = Steady::now();
      auto id = b.db->Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {Doc(30000 + static_cast<int>(next))});
      if (!id.ok()) Die("store");
      stored[next++].id = static_cast<long>(id->lastInsertId);
    }
    auto rows = b.db->Query("SELECT id FROM eventosv2 WHERE sent = 1");
    auto now = Steady::now();
    if (rows.ok())
      for (const auto& row : *rows)
        for (auto& s : stored)
          if (s.id == std::stol(*row[0]) && s.sentAt == Steady::time_point()) {
            s.sentAt = now;
            ++sent;
          }
    std::this_thread::sleep_for(5ms);
  }
  LatencyResult r;
  for (const auto& s : stored) {
    if (s.sentAt == Steady::time_point()) continue;
    double total = Seconds(s.sentAt - s.at), afterTick = Seconds(s.sentAt - b.NextTick(s.at));
    r.meanTotal += total;
    r.meanAfterTick += afterTick;
    r.maxTotal = std::max(r.maxTotal, total);
    r.maxAfterTick = std::max(r.maxAfterTick, afterTick);
    ++r.events;
  }
  if (r.events > 0) {
    r.meanTotal /= r.events;
    r.meanAfterTick /= r.events;
  }
  return r;
}

// --- A backlog: batches against one event per post ---

// What the link of the backlog rounds carries each way.
constexpr int kBacklogRttMs = 50;
constexpr long long kBacklogBitsPerSecond = 10'000'000;

struct BacklogResult {
  double eventsPerSecond = 0;
  double bytesUpPerEvent = 0;                        // branch to cloud, on the wire
  double linkShare = 0;                              // bytes up per second over the link's bytes per second
  double engineMsPerEvent = 0, cloudMsPerEvent = 0;  // CPU
};

// `n` applied events, stored before the first tick and sent by the engine
// to the cloud on `target` through a link of kBacklogRttMs and kBacklogBitsPerSecond.
BacklogResult SendBacklog(const Mysql& m, const fs::path& work, const fs::path& bin, int target, int cloudPid,
                          const fs::path& bundle, int n, const std::string& name) {
  DelayProxy proxy(target, std::chrono::microseconds(kBacklogRttMs * 500));
  proxy.LimitRate(kBacklogBitsPerSecond);
  const std::string scheme = bundle.empty() ? "http" : "https";
  Branch b(m, work / name, bin, name, scheme + "://127.0.0.1:" + std::to_string(proxy.Port()), bundle);
  for (int from = 1; from <= n; from += 1000) {
    std::string values;
    SqlParams docs;
    for (int i = from; i < from + 1000 && i <= n; ++i) {
      values += values.empty() ? "(?, 1)" : ", (?, 1)";
      docs.push_back(Doc(100000 + i));
    }
    if (!b.db->Exec("INSERT INTO eventosv2 (xml, processed) VALUES " + values, docs).ok()) Die("fill");
  }
  if (Steady::now() > b.NextTick(b.schedulersStarted)) Die("the backlog was not stored before the first tick");

  Steady::time_point first{}, last{};
  long long upFirst = 0;
  double engineFirst = 0, cloudFirst = 0;
  const auto limit = Steady::now() + 120s + std::chrono::milliseconds(kBacklogRttMs) * n * 2;
  while (Steady::now() < limit) {
    long sent = Count(*b.db, "SELECT COUNT(*) FROM eventosv2 WHERE sent = 1");
    auto now = Steady::now();
    // The figures run from the first row seen sent to the last.
    if (sent >= 1 && first == Steady::time_point()) {
      first = now;
      upFirst = proxy.BytesUp();
      engineFirst = ProcessCpuSeconds(b.engine->Pid());
      cloudFirst = ProcessCpuSeconds(cloudPid);
    }
    if (sent == n) {
      last = now;
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  if (last == Steady::time_point()) Die("the backlog was not sent (" + name + ")");
  BacklogResult r;
  const double seconds = Seconds(last - first);
  r.eventsPerSecond = (n - 1) / seconds;
  r.bytesUpPerEvent = static_cast<double>(proxy.BytesUp()) / n;
  r.linkShare = static_cast<double>(proxy.BytesUp() - upFirst) / seconds / (kBacklogBitsPerSecond / 8.0);
  r.engineMsPerEvent = (ProcessCpuSeconds(b.engine->Pid()) - engineFirst) * 1000 / (n - 1);
  r.cloudMsPerEvent = (ProcessCpuSeconds(cloudPid) - cloudFirst) * 1000 / (n - 1);
  return r;
}

// The three clouds of the backlog, each its own zurtsync-cloud, in paired
// rotated rounds (A B C, then C B A), the figures the means of the rounds.
void BacklogFigures(const Mysql& m, const fs::path& work, const fs::path& bin, const fs::path& bundle, int backlog,
                    const std::string& tag, std::vector<std::string>& databases) {
  struct Kind {
    const char* what;
    std::vector<std::string> cloudArgs;
    int events;
    std::unique_ptr<ReferenceCloud> cloud{};
    fs::path bundle{};  // the system bundle plus this cloud's certificate; empty: plain HTTP
    BacklogResult sum{};
  };
  // One event per post runs at about one event per round trip: a few
  // hundred tell its rate.
  std::vector<Kind> kinds;
  kinds.push_back({"batches, gzip", {}, backlog});
  kinds.push_back({"batches, no gzip", {"--no-gzip"}, backlog});
  kinds.push_back({"one event per post", {"--no-batches"}, std::min(backlog, 300)});
  for (Kind& k : kinds) {
    k.cloud = std::make_unique<ReferenceCloud>(!bundle.empty(), k.cloudArgs);
    if (bundle.empty()) continue;
    k.bundle = work / ("bundle-" + std::to_string(&k - kinds.data()) + ".pem");
    WriteAll(k.bundle, ReadAll(kSystemBundle) + "\n" + ReadAll(k.cloud->cert));
  }
  const int rounds = 2;
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < kinds.size(); ++i) {
      Kind& k = kinds[round % 2 == 0 ? i : kinds.size() - 1 - i];
      const std::string name = "zbwanlote" + std::to_string(round) + std::to_string(&k - kinds.data()) + "_" + tag;
      databases.push_back(name);
      const int target = bundle.empty() ? k.cloud->port : k.cloud->httpsPort;
      BacklogResult r = SendBacklog(m, work, bin, target, k.cloud->Pid(), k.bundle, k.events, name);
      k.sum.eventsPerSecond += r.eventsPerSecond / rounds;
      k.sum.bytesUpPerEvent += r.bytesUpPerEvent / rounds;
      k.sum.linkShare += r.linkShare / rounds;
      k.sum.engineMsPerEvent += r.engineMsPerEvent / rounds;
      k.sum.cloudMsPerEvent += r.cloudMsPerEvent / rounds;
    }
  }
  std::fprintf(stderr, "bench_wan: backlog over a link of %d ms and %lld Mbit/s (%d rounds each, rotated)\n",
               kBacklogRttMs, kBacklogBitsPerSecond / 1'000'000, rounds);
  std::fprintf(stderr, "  %-20s %8s %10s %14s %11s %16s %15s\n", "cloud", "events", "events/s", "bytes/event up",
               "link share", "engine CPU/event", "cloud CPU/event");
  for (const Kind& k : kinds) {
    std::fprintf(stderr, "  %-20s %8d %10.1f %14.0f %11.2f %13.3f ms %12.3f ms\n", k.what, k.events,
                 k.sum.eventsPerSecond, k.sum.bytesUpPerEvent, k.sum.linkShare, k.sum.engineMsPerEvent,
                 k.sum.cloudMsPerEvent);
    const std::string figure = std::string("wan: backlog, ") + k.what + ", 50 ms and 10 Mbit/s";
    BenchRowTo(stderr, figure.c_str(), "events/s", k.sum.eventsPerSecond, kinds.back().sum.eventsPerSecond);
    BenchRowTo(stderr, (figure + ", bytes up per event").c_str(), "bytes", k.sum.bytesUpPerEvent);
    BenchRowTo(stderr, (figure + ", link share").c_str(), "share", k.sum.linkShare);
    BenchRowTo(stderr, (figure + ", engine CPU per event").c_str(), "ms", k.sum.engineMsPerEvent);
    BenchRowTo(stderr, (figure + ", cloud CPU per event").c_str(), "ms", k.sum.cloudMsPerEvent);
  }
  std::fprintf(stderr,
               "  (goal for gzip batches: >= 2,000 events/s, or >= 0.5 of the link's byte rate when the link\n"
               "   is what limits; baseline: one event per post, about one per round trip)\n");
}
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200;
  const int backlog = argc > 5 ? std::atoi(argv[5]) : 20000;
  const Mysql m = BenchMysqlFromEnv();
  auto exe = ExecutablePath();
  if (!exe.ok()) Die("own path");
  const fs::path bin = fs::path(*exe).parent_path().parent_path() / "bin";
  const std::string tag = std::to_string(CurrentProcessId());
  const fs::path work = fs::temp_directory_path() / ("zurt-bench-wan-" + tag);
  fs::create_directories(work);

  // The queue and latency figures: a cloud without batches, one event per post.
  ReferenceCloud cloud(/*https=*/true, {"--no-batches"});
  // The system bundle plus the cloud's certificate, for the branch's private namespace.
  fs::path bundle = work / "bundle.pem";
  WriteAll(bundle, ReadAll(kSystemBundle) + "\n" + ReadAll(cloud.cert));
  if (!RunQuietly({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount --bind \"$0\" " + std::string(kSystemBundle),
                   bundle.string()})) {
    std::fprintf(stderr, "bench_wan: no private mount namespace here (unshare -rm); measuring over plain HTTP\n");
    bundle.clear();
  }
  const char* scheme = bundle.empty() ? "http" : "https";

  std::fprintf(stderr, "bench_wan: %d events sent by one branch over %s through a delay proxy\n", n, scheme);
  std::fprintf(stderr, "  %-8s %10s %10s %7s %22s %22s\n", "RTT", "events/s", "limit/s", "ratio",
               "connections, start-up", "connections, queue");
  for (int rtt : {0, 20, 50}) {
    QueueResult r = SendQueue(m, work, bin, cloud, bundle, rtt, n, tag);
    double limit = rtt > 0 ? 1000.0 / rtt : 0;
    if (rtt > 0)
      std::fprintf(stderr, "  %5d ms %10.1f %10.1f %7.2f %22d %22d\n", rtt, r.eventsPerSecond, limit,
                   r.eventsPerSecond / limit, r.connectionsStartUp, r.connectionsQueue);
    else
      std::fprintf(stderr, "  %5d ms %10.1f %10s %7s %22d %22d\n", rtt, r.eventsPerSecond, "-", "-",
                   r.connectionsStartUp, r.connectionsQueue);
    std::fflush(stderr);
    std::string figure =
        "wan: " + std::string(scheme) + " queue of " + std::to_string(n) + ", RTT " + std::to_string(rtt) + " ms";
    if (rtt > 0) BenchRowTo(stderr, figure.c_str(), "events/s", r.eventsPerSecond, limit);
    else BenchRowTo(stderr, figure.c_str(), "events/s", r.eventsPerSecond);
    BenchRowTo(stderr, (figure + ", connections opened").c_str(), "connections", r.connectionsQueue);
  }
  std::fprintf(stderr,
               "  (limit: one event per round trip; goal at 50 ms: ratio >= 0.9, at most two\n"
               "   connections per routine for the queue. The queue is sent by one run; the\n"
               "   remote routine of the same location polls beside it.)\n");

  LatencyResult lat = PostToCloudTimes(m, work, bin, cloud, bundle, 20, 50, tag);
  std::fprintf(stderr,
               "  stored to cloud, %d events at random moments, RTT 20 ms: mean %.2f s, max %.2f s;\n"
               "  after the tick that took them: mean %.3f s, max %.3f s\n",
               lat.events, lat.meanTotal, lat.maxTotal, lat.meanAfterTick, lat.maxAfterTick);
  BenchRowTo(stderr, "wan: stored to cloud, max (tick wait included)", "s", lat.maxTotal);
  BenchRowTo(stderr, "wan: stored to cloud, max after the tick", "s", lat.maxAfterTick);

  ReceivingOptions receiving;
  if (argc > 2) receiving.events = std::atoi(argv[2]);
  if (argc > 3) receiving.rounds = std::atoi(argv[3]);
  if (argc > 4) receiving.bitsPerSecond = std::atoll(argv[4]) * 1'000'000;
  MeasureReceiving(m, work, bin, tag, receiving);

  std::vector<std::string> databases = {"zbwan0_" + tag, "zbwan20_" + tag, "zbwan50_" + tag, "zbwanlat_" + tag};
  BacklogFigures(m, work, bin, bundle, backlog, tag, databases);

  auto server = Open(m, "");
  for (const std::string& db : databases)
    (void)server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(db));  // clean-up; the figures are out
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
