// Event intake through zurtsync-http against the bare inserts it makes.
//
// Starts one location (schema served by a small in-process cloud) in a
// temp work directory, then measures, in the same run and alternating in
// slices of 2 s so that the load of the machine weighs alike on both:
//   baseline: 16 threads inserting a 600-byte event into its `eventosv2`
//             through the MySQL layer (mySql::InsertEvent);
//   http:     wrk with 16 connections (one thread each, as the baseline)
//             posting the same event to POST /tolvane/v1/events;
// and prints requests per second, p50 and p99 latency of both, the ratios
// and the worker's resident memory. Both sides run the same prepared
// INSERT, at most 16 at a time (the worker's handlers take one pooled
// connection each). After each pair of slices a third one posts the event
// without the key header (answered 400 before any MySQL work): the cost of
// the HTTP round trip alone, client included, to read the gap against. The worker runs from the same build
// as this program, its standard output going to the null device, as a
// service's would go to a file. Goals: ratio >= 0.9, http p99 <= 2x the
// baseline's, under 30 MB resident.
//
//   bench_ingest [seconds per side, default 10]   (MariaDB from ZURT_TEST_MYSQL_*)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kConnections = 16;
constexpr int kSliceSeconds = 2;
// wrk reports each slice's latency as this many evenly spaced percentiles.
constexpr int kPercentilePoints = 1000;

// A customer movement padded to exactly 600 bytes.
std::string Event600() {
  const std::string head =
      "<event dev=\"CAJA-SUCURSAL-02\" usr=\"17\" time=\"20240307140509\" loc=\"1\" ref=\"FAC-0001234\" "
      "type=\"MOVCXC\" src=\"facturacion\" version=\"2\"><action cmd=\"write\" tbl=\"cxc\">"
      "<dbf fld=\"NUMCLI+NUMDOC\" val=\"  123FAC-0001234\"></dbf>"
      "<keys numcli=\"123\" numdoc=\"FAC-0001234\" tipo=\"F\"></keys>"
      "<flds fecha=\"20240307\" importe=\"1500.50\" saldo=\"1500.50\" concepto=\"Venta de mostrador ";
  const std::string tail = "\"></flds></action></event>";
  return head + std::string(600 - head.size() - tail.size(), 'x') + tail;
}

// Latencies of one side over all its slices, as weighted points: exact
// samples for the baseline (weight 1), wrk's percentile grid for http
// (each point standing for an equal share of that slice's requests).
struct Side {
  double requests = 0, seconds = 0;
  long errors = 0;
  std::vector<std::pair<double, double>> latencyMs;  // (ms, weight)
  std::vector<double> slicePerSecond;

  void AddSlice(double n, double secs) {
    requests += n;
    seconds += secs;
    slicePerSecond.push_back(secs > 0 ? n / secs : 0);
  }
  double PerSecond() const { return seconds > 0 ? requests / seconds : 0; }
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

void BaselineSlice(zurt::mySql& my, const std::string& event, int seconds, Side& side) {
  std::vector<std::vector<double>> lat(kConnections);
  std::atomic<long> errors{0};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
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
  double n = 0;
  for (auto& v : lat) {
    n += v.size();
    for (double ms : v) side.latencyMs.emplace_back(ms, 1.0);
  }
  side.AddSlice(n, std::chrono::duration<double>(Clock::now() - start).count());
  side.errors += errors;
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
         "  for i = 1, " + std::to_string(kPercentilePoints) + " do\n"
         "    io.write(string.format(\" %d\", latency:percentile(i * 100 / " + std::to_string(kPercentilePoints) + ")))\n"
         "  end\n"
         "  io.write(\"\\n\")\n"
         "end\n";
}

bool HttpSlice(const fs::path& script, const std::string& url, int seconds, Side& side, std::string& report) {
  zurt::ProcessSpec wrk;
  wrk.program = "wrk";
  wrk.args = {"-t" + std::to_string(kConnections), "-c" + std::to_string(kConnections),
              "-d" + std::to_string(seconds) + "s", "-s", script.string(), url};
  wrk.out = zurt::Stdio::Pipe;
  auto proc = zurt::StartProcess(wrk);
  if (!proc.ok()) {
    report = proc.error().message();
    return false;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = (*proc)->Stdout()->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    out.append(buf, *n);
  }
  (void)(*proc)->Wait();
  const size_t at = out.find("ZURT ");
  if (at == std::string::npos) {
    report = out;
    return false;
  }
  std::istringstream in(out.substr(at + 5));
  double requests = 0, durationUs = 0;
  long errors = 0;
  in >> requests >> durationUs >> errors;
  for (int i = 0; i < kPercentilePoints; ++i) {
    double us = 0;
    if (!(in >> us)) {
      report = out;
      return false;
    }
    side.latencyMs.emplace_back(us / 1000, requests / kPercentilePoints);
  }
  side.AddSlice(requests, durationUs / 1e6);
  side.errors += errors;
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

}  // namespace

int main(int argc, char** argv) {
  const int seconds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
  const int rounds = std::max(1, seconds / kSliceSeconds);
  const int slice = std::max(1, seconds / rounds);
#ifndef NDEBUG
  std::fprintf(stderr, "bench_ingest: built without NDEBUG (a Debug build?): the figures mean little\n");
#endif
  // The custom schema: the shipped base document, with eventosv2.
  BenchHttpWorker worker("bench_ingest", BenchReadFile(fs::path(ZURT_SOURCE_DIR) / "schemas" / "esquemazurt.json"));
  if (!worker.Start()) return Fail(worker.Error());
  const int pid = worker.Pid();

  const std::string event = Event600();
  zurt::mySql my;
  my.DB = worker.Db();
  const fs::path script = worker.Dir() / "post.lua";
  std::ofstream(script) << WrkScript(event, true);
  const fs::path keyless = worker.Dir() / "post-without-key.lua";
  std::ofstream(keyless) << WrkScript(event, false);
  const std::string url = "http://127.0.0.1:" + std::to_string(worker.Port()) + "/tolvane/v1/events";

  long rssUnderLoad = 0;
  std::atomic<bool> loaded{false}, done{false};
  std::thread sampler([&] {
    while (!done) {
      if (loaded) rssUnderLoad = std::max(rssUnderLoad, StatusKB(pid, "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Slices alternate B H, H B, ...: neither side always follows the other.
  Side base, http, roundTrip;
  std::string wrkReport;
  bool wrkOk = true;
  for (int r = 0; r < rounds && wrkOk; ++r) {
    for (int k = 0; k < 2 && wrkOk; ++k) {
      if ((r + k) % 2 == 0) {
        BaselineSlice(my, event, slice, base);
      } else {
        loaded = true;
        wrkOk = HttpSlice(script, url, slice, http, wrkReport);
        loaded = false;
      }
    }
    if (wrkOk) wrkOk = HttpSlice(keyless, url, slice, roundTrip, wrkReport);
  }
  done = true;
  sampler.join();
  const long peak = StatusKB(pid, "VmHWM:");
  worker.Stop();
  if (!wrkOk) return Fail("wrk fallo:\n" + wrkReport);

  const double baseP50 = base.Quantile(0.50), baseP99 = base.Quantile(0.99);
  const double httpP50 = http.Quantile(0.50), httpP99 = http.Quantile(0.99);
  std::printf("ingest: 600-byte events, %d connections, %d s per side in %d slices of %d s\n", kConnections,
              rounds * slice, rounds, slice);
  std::printf("  baseline (MySQL layer)  %10.0f inserts/s   p50 %7.3f ms   p99 %7.3f ms   errors %ld\n",
              base.PerSecond(), baseP50, baseP99, base.errors);
  std::printf("  zurtsync-http (wrk)     %10.0f requests/s  p50 %7.3f ms   p99 %7.3f ms   errors/non-2xx %ld\n",
              http.PerSecond(), httpP50, httpP99, http.errors);
  std::printf("  HTTP alone (no key: 400) %10.0f requests/s  p50 %7.3f ms   p99 %7.3f ms\n", roundTrip.PerSecond(),
              roundTrip.Quantile(0.50), roundTrip.Quantile(0.99));
  std::printf("  per slice (baseline / http):");
  for (size_t i = 0; i < base.slicePerSecond.size() && i < http.slicePerSecond.size(); ++i) {
    std::printf(" %.0f/%.0f", base.slicePerSecond[i], http.slicePerSecond[i]);
  }
  std::printf("\n  throughput ratio %.3f (goal >= 0.9)   p99 ratio %.2f (goal <= 2)\n",
              base.PerSecond() > 0 ? http.PerSecond() / base.PerSecond() : 0, baseP99 > 0 ? httpP99 / baseP99 : 0);
  std::printf("  worker resident memory under load %.1f MB, peak %.1f MB (goal < 30 MB)\n", rssUnderLoad / 1024.0,
              peak / 1024.0);

  BenchRow("ingest: POST /events, 16 connections", "requests/s", http.PerSecond(), base.PerSecond());
  BenchRow("ingest: p99 latency", "ms", httpP99, baseP99);
  BenchRow("ingest: worker resident memory under load", "MB", rssUnderLoad / 1024.0);
  return 0;
}
