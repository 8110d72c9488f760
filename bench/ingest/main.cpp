// Event intake through zurtsync-http, beside what the same work costs
// without it.
//
// Starts one location (schema served by a small in-process cloud) in a
// temp work directory and measures, in rounds of one run whose order
// rotates (so the machine's other load weighs alike on every line):
//   bare inserts    16 threads inserting a 600-byte event into `eventosv2`
//                   through the MySQL layer (mySql::InsertEvent);
//   minimal server  a child process with one thread per connection,
//                   blocking sockets and the same INSERT (minimal_server.h),
//                   loaded by wrk with 16 connections;
//   HTTP alone      the same server answering 201 without the INSERT;
//   zurtsync-http   the worker, loaded by wrk alike;
//   no key (400)    the worker refusing the event before any MySQL work.
// For each line: requests per second, p50 and p99, and the CPU each
// process spent per request (server, mariadbd, client), read from /proc.
// The ratios of zurtsync-http to the minimal server are the paired
// medians of the rounds' ratios.
//
// Then an open loop (open_loop.h) offers fixed rates, 1,000/s and a quarter
// of the bare maximum, to the bare inserts, the minimal server and the
// worker, in short rotated rounds, and prints p50, p99 and p99.9 counted
// from each request's intended send time and the CPU per request of each
// process; its goals are judged on paired medians of the rounds' p99s.
//
// Goals: zurtsync-http >= 0.9 of the minimal server's throughput, its CPU
// per request <= 1.3 times the minimal server's; open loop at 25%: p99 <=
// 1.5 times the minimal server's; at 1,000/s: p99 within 2 ms of bare;
// under 30 MB resident.
//
//   bench_ingest [seconds per line, default 10] [open-loop seconds per round, rate and line, default 2]
//                [open-loop rounds, default 9]
//   (a short run: bench_ingest 2 1 3)
//   (MariaDB from ZURT_TEST_MYSQL_*)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/mysql.h"
#include "platform/net.h"
#include "platform/process.h"
#include "utils/db_mysql.h"

#include "bench_row.h"
#include "http_worker.h"
#include "ingest/event600.h"
#include "ingest/minimal_server.h"
#include "ingest/open_loop.h"
#include "proc_cpu.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kConnections = 16;
constexpr int kSliceSeconds = 2;
// wrk reports each slice's latency as this many evenly spaced percentiles.
constexpr int kPercentilePoints = 1000;

// CPU seconds of the three parties of a slice.
struct Cpu {
  double server = 0, mysql = 0, client = 0;
};

// One line of the closed-loop table, over all its slices.
struct Line {
  std::string name;
  int serverPid = 0;  // 0: no server process (the bare inserts)
  double requests = 0, seconds = 0;
  long errors = 0;
  Cpu cpu;
  std::vector<std::pair<double, double>> latencyMs;  // (ms, weight)
  std::vector<double> perRound;                      // requests/s of each round
  std::vector<double> serverCpuPerRound;             // server CPU µs per request of each round

  double PerSecond() const { return seconds > 0 ? requests / seconds : 0; }
  double PerRequestUs(double cpuSeconds) const { return requests > 0 ? cpuSeconds / requests * 1e6 : 0; }
  double Quantile(double q) {
    if (latencyMs.empty()) return 0;
    std::sort(latencyMs.begin(), latencyMs.end());
    double total = 0;
    for (const auto& [ms, w] : latencyMs) total += w;
    double seen = 0;
    for (const auto& [ms, w] : latencyMs) {
      seen += w;
      if (seen >= q * total) return ms;
    }
    return latencyMs.back().first;
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The spread of paired ratios: their lowest and highest.
std::pair<double, double> Range(const std::vector<double>& v) {
  if (v.empty()) return {0, 0};
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return {*lo, *hi};
}

void BareSlice(zurt::mySql& my, const std::string& event, int seconds, Line& line, double& n) {
  std::vector<std::vector<double>> lat(kConnections);
  std::atomic<long> errors{0};
  std::vector<std::thread> pool;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (int t = 0; t < kConnections; ++t) {
    pool.emplace_back([&, t] {
      while (Clock::now() < deadline) {
        auto t0 = Clock::now();
        if (!my.InsertEvent(event).ok()) ++errors;
        lat[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& th : pool) th.join();
  n = 0;
  for (auto& v : lat) {
    n += static_cast<double>(v.size());
    for (double ms : v) line.latencyMs.emplace_back(ms, 1.0);
  }
  line.errors += errors;
}

// wrk's script: the request, and at the end one line the bench reads:
//   ZURT requests duration_us errors p(0.1%) p(0.2%) ... p(100%)   (latencies in us)
std::string WrkScript(const std::string& event, bool withKey) {
  return "wrk.method = \"POST\"\nwrk.body = [==[" + event +
         "]==]\nwrk.headers[\"Content-Type\"] = \"application/xml\"\n" +
         (withKey ? "wrk.headers[\"X_ApiKey\"] = \"bench-key\"\n" : "") +
         "done = function(summary, latency, requests)\n"
         "  local e = summary.errors\n"
         "  io.write(string.format(\"ZURT %d %d %d\", summary.requests, summary.duration,\n"
         "                         e.status + e.connect + e.read + e.write + e.timeout))\n"
         "  for i = 1, " +
         std::to_string(kPercentilePoints) +
         " do\n"
         "    io.write(string.format(\" %d\", latency:percentile(i * 100 / " +
         std::to_string(kPercentilePoints) +
         ")))\n"
         "  end\n"
         "  io.write(\"\\n\")\n"
         "end\n";
}

// Runs wrk for one slice; the requests it made in `n`, its seconds in `secs`.
bool WrkSlice(const fs::path& script, const std::string& url, int seconds, Line& line, double& n, double& secs,
              std::string& report) {
  zurt::ProcessSpec wrk;
  wrk.program = "wrk";
  wrk.args = {"-t" + std::to_string(kConnections),
              "-c" + std::to_string(kConnections),
              "-d" + std::to_string(seconds) + "s",
              "-s",
              script.string(),
              url};
  wrk.out = zurt::Stdio::Pipe;
  auto proc = zurt::StartProcess(wrk);
  if (!proc.ok()) {
    report = proc.error().message();
    return false;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    auto got = (*proc)->Stdout()->Read(buf, sizeof buf);
    if (!got.ok() || *got == 0) break;
    out.append(buf, *got);
  }
  (void)(*proc)->Wait();
  const size_t at = out.find("ZURT ");
  if (at == std::string::npos) {
    report = out;
    return false;
  }
  std::istringstream in(out.substr(at + 5));
  double durationUs = 0;
  long errors = 0;
  in >> n >> durationUs >> errors;
  for (int i = 0; i < kPercentilePoints; ++i) {
    double us = 0;
    if (!(in >> us)) {
      report = out;
      return false;
    }
    line.latencyMs.emplace_back(us / 1000, n / kPercentilePoints);
  }
  secs = durationUs / 1e6;
  line.errors += errors;
  return true;
}

long StatusKB(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_ingest: %s\n", what.c_str());
  return 1;
}

// A minimal server child on a free loopback port, ready to serve.
struct MinimalChild {
  std::unique_ptr<zurt::ChildProcess> proc;
  int port = 0;

  bool Start(const std::string& db, bool insert) {
    auto self = zurt::ExecutablePath();
    if (!self.ok()) return false;
    port = zurt::FreeLoopbackPort();
    zurt::ProcessSpec spec;
    spec.program = *self;
    spec.args = {"--minimal", std::to_string(port), db, insert ? "insert" : "http"};
    auto child = zurt::StartProcess(spec);
    if (!child.ok()) return false;
    proc = std::move(*child);
    boost::asio::io_context ioc;
    for (int i = 0; i < 100; ++i) {
      minimal::tcp::socket probe(ioc);
      boost::system::error_code ec;
      probe.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
      if (!ec) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~MinimalChild() {
    if (proc) {
      (void)proc->Kill();
      (void)proc->Wait();
    }
  }
};

// One HTTP connection of the open loop: posts the event, reads the answer.
std::function<bool()> HttpSender(int port, const std::string& request) {
  auto ioc = std::make_shared<boost::asio::io_context>();
  auto sock = std::make_shared<minimal::tcp::socket>(*ioc);
  boost::system::error_code ec;
  sock->connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (!ec) sock->set_option(minimal::tcp::no_delay(true), ec);
  auto buf = std::make_shared<std::string>();
  return [ioc, sock, buf, &request]() {
    boost::system::error_code wec;
    boost::asio::write(*sock, boost::asio::buffer(request), wec);
    std::string body;
    return !wec && minimal::ReadHttpMessage(*sock, *buf, body) && body.find("Evento Insertado") != std::string::npos;
  };
}

std::string PostRequest(const std::string& event) {
  return "POST /tolvane/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/xml\r\nX_ApiKey: "
         "bench-key\r\n"
         "Content-Length: " +
         std::to_string(event.size()) + "\r\n\r\n" + event;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--minimal") {
    return minimal::Run(std::atoi(argv[2]), argv[3], std::string(argv[4]) == "insert");
  }
  const int seconds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
  const int openSeconds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 2);
  const int openRounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 9);
  const int rounds = std::max(5, seconds / kSliceSeconds);
  const int slice = std::max(1, seconds / rounds);
#ifndef NDEBUG
  std::fprintf(stderr, "bench_ingest: built without NDEBUG (a Debug build?): the figures mean little\n");
#endif
  // The custom schema: the shipped base document, with eventosv2.
  BenchHttpWorker worker("bench_ingest", ReadAll(fs::path(ZURT_SOURCE_DIR) / "schemas" / "esquemazurt.json"));
  if (!worker.Start()) return Fail(worker.Error());
  const int pid = worker.Pid();
  MinimalChild minimalInsert, minimalHttp;
  if (!minimalInsert.Start(worker.Name(), true) || !minimalHttp.Start(worker.Name(), false)) {
    return Fail("the minimal server did not start");
  }
  int mysqlPid = 0;
  if (auto rows = worker.Db()->Query("SELECT @@pid_file"); rows.ok() && !rows->empty() && (*rows)[0][0]) {
    mysqlPid = PidFromFile(*(*rows)[0][0]);
  }

  const std::string event = Event600();
  zurt::mySql my;
  my.DB = worker.Db();
  const fs::path script = worker.Dir() / "post.lua";
  std::ofstream(script) << WrkScript(event, true);
  const fs::path keyless = worker.Dir() / "post-without-key.lua";
  std::ofstream(keyless) << WrkScript(event, false);
  auto urlOf = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/tolvane/v1/events"; };

  enum { kBare, kMinimal, kHttpAlone, kProduct, kNoKey, kLines };
  std::vector<Line> lines(kLines);
  auto name = [&](int which, const char* text, int serverPid) {
    lines[which].name = text;
    lines[which].serverPid = serverPid;
  };
  name(kBare, "bare inserts (MySQL layer)", 0);
  name(kMinimal, "minimal server (thread/conn)", minimalInsert.proc->Pid());
  name(kHttpAlone, "HTTP alone (201, no insert)", minimalHttp.proc->Pid());
  name(kProduct, "zurtsync-http", pid);
  name(kNoKey, "zurtsync-http, no key (400)", pid);
  const std::map<int, std::pair<fs::path, int>> wrkTargets = {{kMinimal, {script, minimalInsert.port}},
                                                              {kHttpAlone, {script, minimalHttp.port}},
                                                              {kProduct, {script, worker.Port()}},
                                                              {kNoKey, {keyless, worker.Port()}}};

  long rssUnderLoad = 0;
  std::atomic<bool> loaded{false}, done{false};
  std::thread sampler([&] {
    while (!done) {
      if (loaded) rssUnderLoad = std::max(rssUnderLoad, StatusKB(pid, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::string wrkReport;
  bool ok = true;
  for (int r = 0; r < rounds && ok; ++r) {
    for (int k = 0; k < kLines && ok; ++k) {
      const int which = (r + k) % kLines;  // each round starts one line later
      Line& line = lines[which];
      const double server0 = ProcessCpuSeconds(line.serverPid), mysql0 = ProcessCpuSeconds(mysqlPid);
      const double self0 = SelfCpuSeconds(), child0 = ReapedChildCpuSeconds();
      const auto t0 = Clock::now();
      double n = 0, secs = 0;
      if (which == kBare) {
        BareSlice(my, event, slice, line, n);
        secs = std::chrono::duration<double>(Clock::now() - t0).count();
      } else {
        loaded = which == kProduct;
        const auto& [lua, port] = wrkTargets.at(which);
        ok = WrkSlice(lua, urlOf(port), slice, line, n, secs, wrkReport);
        loaded = false;
      }
      line.cpu.server += ProcessCpuSeconds(line.serverPid) - server0;
      line.cpu.mysql += ProcessCpuSeconds(mysqlPid) - mysql0;
      // The bare inserts' client is this process; wrk's time shows once it is reaped.
      line.cpu.client += which == kBare ? SelfCpuSeconds() - self0 : ReapedChildCpuSeconds() - child0;
      const double serverNow = ProcessCpuSeconds(line.serverPid) - server0;
      line.requests += n;
      line.seconds += secs;
      line.perRound.push_back(secs > 0 ? n / secs : 0);
      line.serverCpuPerRound.push_back(n > 0 ? serverNow / n * 1e6 : 0);
    }
  }
  done = true;
  sampler.join();
  if (!ok) return Fail("wrk fallo:\n" + wrkReport);

  std::printf("ingest, closed loop: 600-byte events, %d connections, %d rounds of %d s per line, order rotated\n",
              kConnections, rounds, slice);
  std::printf("  %-30s %10s %8s %8s %7s | CPU us/request: %7s %8s %7s %7s\n", "line", "req/s", "p50 ms", "p99 ms",
              "non-2xx", "server", "mariadbd", "client", "total");
  for (Line& l : lines) {
    const double total = l.cpu.server + l.cpu.mysql + l.cpu.client;
    std::printf("  %-30s %10.0f %8.3f %8.3f %7ld | %22.1f %8.1f %7.1f %7.1f\n", l.name.c_str(), l.PerSecond(),
                l.Quantile(0.50), l.Quantile(0.99), l.errors, l.PerRequestUs(l.cpu.server), l.PerRequestUs(l.cpu.mysql),
                l.PerRequestUs(l.cpu.client), l.PerRequestUs(total));
  }
  // Paired ratios: each round's zurtsync-http against the same round's reference.
  auto paired = [&](int a, int b, bool cpu) {
    std::vector<double> v;
    for (int r = 0; r < rounds; ++r) {
      const double x = cpu ? lines[a].serverCpuPerRound[r] : lines[a].perRound[r];
      const double y = cpu ? lines[b].serverCpuPerRound[r] : lines[b].perRound[r];
      if (y > 0) v.push_back(x / y);
    }
    return v;
  };
  const auto thr = paired(kProduct, kMinimal, false), cpu = paired(kProduct, kMinimal, true),
             minBare = paired(kMinimal, kBare, false);
  std::printf("  paired medians over %d rounds [lowest, highest]:\n", rounds);
  std::printf("    throughput zurtsync-http / minimal server   %.3f [%.3f, %.3f]  (goal >= 0.9)\n", Median(thr),
              Range(thr).first, Range(thr).second);
  std::printf("    server CPU per request, zurtsync-http / minimal  %.3f [%.3f, %.3f]  (goal <= 1.3)\n", Median(cpu),
              Range(cpu).first, Range(cpu).second);
  std::printf("    throughput minimal server / bare inserts    %.3f [%.3f, %.3f]\n", Median(minBare),
              Range(minBare).first, Range(minBare).second);
  std::printf("  worker resident memory under load %.1f MB, peak %.1f MB (goal < 30 MB)\n", rssUnderLoad / 1024.0,
              StatusKB(pid, "VmHWM:") / 1024.0);

  // The open loop: 1,000/s and a quarter of the bare maximum, to the bare
  // inserts, the minimal server and the worker, in rounds of rotated order.
  // A stall of MariaDB (its threads starved of CPU by the machine's other
  // work) holds every connection of the line that runs at that moment, and
  // one such stall sets the p99 of a whole round; so the figures are
  // per-round ones paired with the same round's reference, and their
  // medians over many short rounds.
  const std::string request = PostRequest(event);
  const double quarter = std::max(100.0, lines[kBare].PerSecond() / 4);
  const double rates[2] = {1000, quarter};
  struct OpenRound {
    double p50 = 0, p99 = 0, p999 = 0, requests = 0;
    Cpu cpu;
  };
  struct Open {
    const char* name;
    int serverPid;  // 0: in this process (the bare inserts)
    std::function<std::function<bool()>()> make;
    std::vector<OpenRound> rounds[2] = {};
    long errors[2] = {0, 0};
  };
  std::vector<Open> open;
  open.push_back(
      {"bare inserts", 0, [&] { return std::function<bool()>([&] { return my.InsertEvent(event).ok(); }); }});
  open.push_back(
      {"minimal server", minimalInsert.proc->Pid(), [&] { return HttpSender(minimalInsert.port, request); }});
  open.push_back({"zurtsync-http", pid, [&] { return HttpSender(worker.Port(), request); }});
  enum { kOpenBare, kOpenMinimal, kOpenProduct };
  for (int rate = 0; rate < 2; ++rate) {
    for (int r = 0; r < openRounds; ++r) {
      for (size_t k = 0; k < open.size(); ++k) {
        Open& o = open[(k + static_cast<size_t>(r)) % open.size()];
        const double server0 = ProcessCpuSeconds(o.serverPid), mysql0 = ProcessCpuSeconds(mysqlPid);
        const double self0 = SelfCpuSeconds();
        const auto lat = OpenLoop(rates[rate], openSeconds, kConnections, o.make, o.errors[rate]);
        OpenRound round;
        round.p50 = SortedQuantile(lat, 0.5);
        round.p99 = SortedQuantile(lat, 0.99);
        round.p999 = SortedQuantile(lat, 0.999);
        round.requests = static_cast<double>(lat.size());
        // The client is this process: its sender threads (the bare inserts' too).
        round.cpu = {ProcessCpuSeconds(o.serverPid) - server0, ProcessCpuSeconds(mysqlPid) - mysql0,
                     SelfCpuSeconds() - self0};
        o.rounds[rate].push_back(round);
      }
    }
  }
  auto over = [&](const Open& o, int rate, auto figure) {
    std::vector<double> v;
    for (const OpenRound& round : o.rounds[rate]) v.push_back(figure(round));
    return Median(v);
  };
  auto cpuUs = [](const OpenRound& round, double Cpu::*part) {
    return round.requests > 0 ? round.cpu.*part / round.requests * 1e6 : 0;
  };
  std::printf(
      "ingest, open loop: %d connections, %d rounds of %d s per rate and line, order rotated;\n"
      "  latency from the intended send time; each figure the median of the rounds'\n",
      kConnections, openRounds, openSeconds);
  std::printf("  %-16s %8s %8s %8s %8s %7s | CPU us/request: %6s %8s %7s\n", "line", "rate/s", "p50 ms", "p99 ms",
              "p99.9 ms", "errors", "server", "mariadbd", "client");
  for (int rate = 0; rate < 2; ++rate) {
    for (const Open& o : open) {
      std::printf("  %-16s %8.0f %8.3f %8.3f %8.3f %7ld | %22.1f %8.1f %7.1f\n", o.name, rates[rate],
                  over(o, rate, [](const OpenRound& x) { return x.p50; }),
                  over(o, rate, [](const OpenRound& x) { return x.p99; }),
                  over(o, rate, [](const OpenRound& x) { return x.p999; }), o.errors[rate],
                  over(o, rate, [&](const OpenRound& x) { return cpuUs(x, &Cpu::server); }),
                  over(o, rate, [&](const OpenRound& x) { return cpuUs(x, &Cpu::mysql); }),
                  over(o, rate, [&](const OpenRound& x) { return cpuUs(x, &Cpu::client); }));
    }
  }
  // Paired by round: each round's worker figure against the same round's reference.
  std::vector<double> over1k, ratio25, p50Over1k, p50Ratio25;
  std::printf("  p99 ms of each round   1000/s: %8s %8s %8s %9s | %.0f/s: %8s %8s %9s\n", "bare", "minimal", "worker",
              "w - bare", quarter, "minimal", "worker", "w / min");
  for (int r = 0; r < openRounds; ++r) {
    const OpenRound &bare1k = open[kOpenBare].rounds[0][r], &min1k = open[kOpenMinimal].rounds[0][r],
                    &prod1k = open[kOpenProduct].rounds[0][r];
    const OpenRound &min25 = open[kOpenMinimal].rounds[1][r], &prod25 = open[kOpenProduct].rounds[1][r];
    over1k.push_back(prod1k.p99 - bare1k.p99);
    p50Over1k.push_back(prod1k.p50 - bare1k.p50);
    if (min25.p99 > 0) ratio25.push_back(prod25.p99 / min25.p99);
    if (min25.p50 > 0) p50Ratio25.push_back(prod25.p50 / min25.p50);
    std::printf("    round %-2d %23.3f %8.3f %8.3f %9.3f | %*s %8.3f %8.3f %9.2f\n", r + 1, bare1k.p99, min1k.p99,
                prod1k.p99, over1k.back(), static_cast<int>(std::to_string(static_cast<int>(quarter)).size() + 2), "",
                min25.p99, prod25.p99, min25.p99 > 0 ? prod25.p99 / min25.p99 : 0);
  }
  std::printf("  paired medians over %d rounds [lowest, highest]:\n", openRounds);
  std::printf("    at 1000/s: zurtsync-http p99 - bare p99          %8.3f ms [%.3f, %.3f]  (goal <= 2)\n",
              Median(over1k), Range(over1k).first, Range(over1k).second);
  std::printf("    at 1000/s: zurtsync-http p50 - bare p50          %8.3f ms [%.3f, %.3f]\n", Median(p50Over1k),
              Range(p50Over1k).first, Range(p50Over1k).second);
  std::printf("    at %.0f/s (25%% of bare): zurtsync-http p99 / minimal p99  %.2f [%.2f, %.2f]  (goal <= 1.5)\n",
              quarter, Median(ratio25), Range(ratio25).first, Range(ratio25).second);
  std::printf("    at %.0f/s (25%% of bare): zurtsync-http p50 / minimal p50  %.2f [%.2f, %.2f]\n", quarter,
              Median(p50Ratio25), Range(p50Ratio25).first, Range(p50Ratio25).second);
  auto medianP99 = [&](int which, int rate) {
    return over(open[which], rate, [](const OpenRound& x) { return x.p99; });
  };

  const Line& prod = lines[kProduct];
  const Line& mini = lines[kMinimal];
  BenchRow("ingest: POST /events vs minimal server", "requests/s", prod.PerSecond(), mini.PerSecond());
  BenchRow("ingest: minimal server vs bare inserts", "requests/s", mini.PerSecond(), lines[kBare].PerSecond());
  BenchRow("ingest: worker CPU per request vs minimal", "us", prod.PerRequestUs(prod.cpu.server),
           mini.PerRequestUs(mini.cpu.server));
  BenchRow("ingest: open loop 25% p99 vs minimal (round medians)", "ms", medianP99(kOpenProduct, 1),
           medianP99(kOpenMinimal, 1));
  BenchRow("ingest: open loop 25% p99 / minimal, paired median", "ratio", Median(ratio25));
  BenchRow("ingest: open loop 1000/s p99 vs bare (round medians)", "ms", medianP99(kOpenProduct, 0),
           medianP99(kOpenBare, 0));
  BenchRow("ingest: open loop 1000/s p99 - bare, paired median", "ms", Median(over1k));
  BenchRow("ingest: worker resident memory under load", "MB", rssUnderLoad / 1024.0);
  worker.Stop();
  return 0;
}
