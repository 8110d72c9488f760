// Event intake through zurtsync-http against the bare inserts it makes.
//
// Starts one location (schema served by a small in-process cloud) in a
// temp work directory, then in the same run:
//   baseline: 16 threads inserting a 600-byte event into its `eventosv2`
//             through the MySQL layer (mySql::InsertEvent), for N seconds;
//   http:     wrk with 16 connections posting the same event to
//             POST /tolvane/v1/events for N seconds;
// and prints requests per second, p50 and p99 latency of both, the ratio
// and the worker's peak resident memory. Goals: ratio >= 0.9, http p99 <=
// 2x the baseline's, under 30 MB resident.
//
//   bench_ingest [seconds, default 10]     (MariaDB from ZURT_TEST_MYSQL_*)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "location/mysql.h"
#include "platform/net.h"
#include "platform/process.h"
#include "utils/db_mysql.h"

#include "bench_row.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kConnections = 16;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

struct Figures {
  double perSecond = 0, p50ms = 0, p99ms = 0;
  long errors = 0;
};

Figures Baseline(zurt::mySql& my, const std::string& event, double seconds) {
  std::vector<std::vector<double>> lat(kConnections);
  std::atomic<long> errors{0};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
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
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  f.perSecond = all.size() / elapsed;
  f.p50ms = all.empty() ? 0 : all[all.size() / 2];
  f.p99ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.errors = errors;
  return f;
}

double WrkMillis(const std::string& out, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\\s" + label + "\\s+([0-9.]+)(us|ms|s)"))) return -1;
  double v = std::stod(m[1]);
  if (m[2] == "us") return v / 1000;
  if (m[2] == "s") return v * 1000;
  return v;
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
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string host = Env("ZURT_TEST_MYSQL_HOST"), port = Env("ZURT_TEST_MYSQL_PORT"),
                    user = Env("ZURT_TEST_MYSQL_USER"), pswd = Env("ZURT_TEST_MYSQL_PASSWORD");
  if (port.empty()) return Fail("ZURT_TEST_MYSQL_* no definidas");
  auto self = zurt::ExecutablePath();
  if (!self.ok()) return Fail(self.error().message());
  const fs::path source = fs::path(__FILE__).parent_path().parent_path().parent_path();
  const fs::path worker = fs::path(*self).parent_path().parent_path() / "bin" / "zurtsync-http";

  const std::string name = "bench_ingest_" + std::to_string(zurt::CurrentProcessId());
  const fs::path work = fs::temp_directory_path() / name;
  fs::create_directories(work / "dbf");

  // The custom schema (the shipped base document, with eventosv2) from a local "cloud".
  httplib::Server cloud;
  const std::string schema = ReadAll(source / "schemas" / "esquemazurt.json");
  cloud.Get("/sync/api/v2/esquema/custom",
            [&](const httplib::Request&, httplib::Response& res) { res.set_content(schema, "application/json"); });
  const int cloudPort = cloud.bind_to_any_port("127.0.0.1");
  std::thread cloudThread([&] { cloud.listen_after_bind(); });

  const int httpPort = zurt::FreeLoopbackPort();
  std::ofstream(work / "config.json")
      << "{\"portsrv\": \"" << httpPort << "\", \"mysql\": {\"host\": \"" << host << "\", \"port\": \"" << port
      << "\", \"user\": \"" << user << "\", \"pswd\": \"" << pswd << "\"}, \"cias\": [{\"name\": \"" << name
      << "\", \"dirdbf\": \"" << (work / "dbf").string() << "\", \"apihost\": \"http://127.0.0.1:" << cloudPort
      << "\", \"apikey\": \"bench-key\"}]}";

  zurt::ProcessSpec spec;
  spec.program = worker.string();
  spec.workingDir = work.string();
  spec.out = zurt::Stdio::Null;
  auto child = zurt::StartProcess(spec);
  if (!child.ok()) return Fail(child.error().message());
  auto& proc = *child;
  httplib::Client probe("127.0.0.1", httpPort);
  bool ready = false;
  for (int i = 0; i < 600 && !ready; ++i) {
    auto r = probe.Get("/tolvane/v1/hello");
    ready = r && r->status == 200;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ready) return Fail("zurtsync-http no respondio");

  const std::string event = Event600();
  auto pool = zurt::OpenMYSQL(user, pswd, host, port, name);
  if (!pool.err.ok()) return Fail(pool.err.message());
  zurt::mySql my;
  my.DB = pool.db;
  Figures base = Baseline(my, event, seconds);

  std::ofstream(work / "post.lua") << "wrk.method = \"POST\"\nwrk.body = [==[" << event
                                   << "]==]\nwrk.headers[\"Content-Type\"] = \"application/xml\"\n"
                                      "wrk.headers[\"X_ApiKey\"] = \"bench-key\"\n";
  zurt::ProcessSpec wrk;
  wrk.program = "wrk";
  wrk.args = {"-t2", "-c" + std::to_string(kConnections), "-d" + std::to_string(static_cast<int>(seconds)) + "s",
              "--latency", "-s", (work / "post.lua").string(),
              "http://127.0.0.1:" + std::to_string(httpPort) + "/tolvane/v1/events"};
  wrk.out = zurt::Stdio::Pipe;
  auto wrkProc = zurt::StartProcess(wrk);
  if (!wrkProc.ok()) return Fail(wrkProc.error().message());
  long rssUnderLoad = 0;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      rssUnderLoad = std::max(rssUnderLoad, StatusKB(proc->Pid(), "VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = (*wrkProc)->Stdout()->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    out.append(buf, *n);
  }
  (*wrkProc)->Wait();
  done = true;
  sampler.join();
  const long peak = StatusKB(proc->Pid(), "VmHWM:");

  Figures http;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) http.perSecond = std::stod(m[1]);
  http.p50ms = WrkMillis(out, "50%");
  http.p99ms = WrkMillis(out, "99%");
  if (std::regex_search(out, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)"))) http.errors = std::stol(m[1]);

  std::printf("ingest: 600-byte events, %d connections, %.0f s each\n", kConnections, seconds);
  std::printf("  baseline (MySQL layer)  %10.0f inserts/s   p50 %7.3f ms   p99 %7.3f ms   errors %ld\n",
              base.perSecond, base.p50ms, base.p99ms, base.errors);
  std::printf("  zurtsync-http (wrk)     %10.0f requests/s  p50 %7.3f ms   p99 %7.3f ms   non-2xx %ld\n",
              http.perSecond, http.p50ms, http.p99ms, http.errors);
  std::printf("  throughput ratio %.3f (goal >= 0.9)   p99 ratio %.2f (goal <= 2)\n",
              base.perSecond > 0 ? http.perSecond / base.perSecond : 0, base.p99ms > 0 ? http.p99ms / base.p99ms : 0);
  std::printf("  worker resident memory under load %.1f MB, peak %.1f MB (goal < 30 MB)\n", rssUnderLoad / 1024.0,
              peak / 1024.0);

  BenchRow("ingest: POST /events, 16 connections", "requests/s", http.perSecond, base.perSecond);
  BenchRow("ingest: p99 latency", "ms", http.p99ms, base.p99ms);
  BenchRow("ingest: worker resident memory under load", "MB", rssUnderLoad / 1024.0);
  proc->Terminate();
  proc->Wait();
  cloud.stop();
  cloudThread.join();
  pool.db->Exec("DROP DATABASE IF EXISTS " + zurt::QuoteIdent(name));
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
