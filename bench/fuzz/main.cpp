// Fuzz run of the HTTP worker: mutated event documents and location
// requests from several clients at once against the real zurtsync-http
// (built with ZURT_SANITIZE=ON by bench/fuzz/run) and a real MariaDB, for a
// given number of minutes. It prints the requests sent, the answers by
// status, how much the error log grew per minute, and whether the worker
// survived; sanitizer reports land in the files named by ASAN_OPTIONS and
// UBSAN_OPTIONS log_path, which bench/fuzz/run checks.
//
//   bench_fuzz [minutes]   (default 10; needs ZURT_TEST_MYSQL_*)
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_worker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Documents to start from: valid ones, and the forms intake must refuse.
const std::vector<std::string> kSeeds = {
    "<event dev=\"PC1\" usr=\"1\" time=\"20240307140509\" loc=\"1\" ref=\"R\" type=\"MOVCXC\" src=\"\" version=\"2\">"
    "<action cmd=\"write\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"  123\"></dbf><keys numcli=\"123\"></keys>"
    "<flds nombre=\"Pe\xC3\xB1"
    "a \xF0\x9F\x98\x80\"></flds></action></event>",
    "<event dev=\"PC1\" usr=\"1\" time=\"20240307140509\" loc=\"1\" ref=\"R\" type=\"DELCXC\" src=\"\" version=\"2\">"
    "<action cmd=\"delete\" tbl=\"cxc\"><keys keycxc=\"9\"></keys></action>"
    "<action cmd=\"modid\" tbl=\"arts\"><keys numart=\"A1\"></keys><flds descrip=\"x\"></flds></action></event>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><event time=\"20240307140509\"><action cmd=\"write\" "
    "tbl=\"cfdi0324\"><flds xml=\"&lt;cfdi/&gt;\"></flds></action></event>",
};
const std::vector<std::string> kTokens = {
    "eventosv2",
    "`eventosv2`",
    "eventos_apartados",
    "mysql.user",
    "../../etc/passwd",
    "cmd=\"drop\"",
    "cmd=\"\"",
    "time=\"-1\"",
    "</event><event>",
    "<action cmd=\"write\" tbl=\"clientes\">",
    "</action>",
    "<keys a=\"1\">",
    "\xF0\x9F\x98\x80",
    "\xC3",
    "\xFF\xFE",
    "&amp;",
    "&#0;",
    "<!DOCTYPE event [<!ENTITY a \"b\">]>",
    "]]>",
    "\"",
    "'",
    "<",
    ">",
    "\r\n",
    "\0",
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
    "xmlns:a=\"u\" a:",
};
const std::vector<std::string> kLocationSeeds = {
    "{\"rfc\": \"AAA010101AA1\", \"dirdbf\": \"/tmp\", \"apikey\": \"k\", \"apihost\": \"http://127.0.0.1:1\"}",
    "{\"RFC\": \"abc\", \"DirDbf\": null, \"apikey\": 5, \"apihost\": \"127.0.0.1:1/\"}",
};

std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string>& tokens) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:  // flip a bit
        if (!s.empty()) s[at % s.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // drop a run
        if (!s.empty()) s.erase(at % s.size(), 1 + rng() % 16);
        break;
      case 2:  // insert a token
        s.insert(at, tokens[rng() % tokens.size()]);
        break;
      case 3:  // repeat a run
        if (!s.empty()) s.insert(at, s.substr(at % s.size(), 1 + rng() % 64));
        break;
      default:  // a random byte
        s.insert(at, 1, static_cast<char>(rng() % 256));
    }
  }
  return s;
}

uintmax_t errorLogBytes(const std::filesystem::path& dir) {
  uintmax_t total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs", ec))
    if (e.path().string().ends_with(".error.log")) total += e.file_size(ec);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::stod(argv[1]) : 10.0;
  BenchHttpWorker worker("bench_fuzz",
                         ReadAll(std::filesystem::path(ZURT_SOURCE_DIR) / "schemas" / "esquemazurt.json"));
  if (!worker.Start()) {
    std::fprintf(stderr, "fuzz: %s\n", worker.Error().c_str());
    return 2;
  }
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
  std::atomic<uint64_t> sent{0}, lost{0};
  std::mutex mu;
  std::map<int, uint64_t> byStatus;
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 rng(1234 + c);
      httplib::Client http("127.0.0.1", worker.Port());
      http.set_read_timeout(30, 0);
      std::map<int, uint64_t> mine;
      while (Clock::now() < deadline) {
        const unsigned pick = rng() % 10;
        httplib::Result r = [&] {
          if (pick < 8) {  // an event document
            const std::string body = mutate(kSeeds[rng() % kSeeds.size()], rng, kTokens);
            return http.Post("/tolvane/v1/events", {{"X_ApiKey", "bench-key"}}, body, "application/xml");
          }
          // a location request
          const char* methods[] = {"POST", "PUT", "DELETE"};
          httplib::Request req;
          req.method = methods[rng() % 3];
          req.path = "/tolvane/v1/locations";
          // A DELETE of the fuzzed location itself would end the run's intake.
          if (req.method == "PUT") req.path += "/bench-key";
          if (req.method == "DELETE") req.path += "/otra-clave";
          req.body = mutate(kLocationSeeds[rng() % kLocationSeeds.size()], rng, kTokens);
          req.set_header("Content-Type", "application/json");
          return http.send(req);
        }();
        ++sent;
        if (r) ++mine[r->status];
        else ++lost;
      }
      std::lock_guard lock(mu);
      for (auto [status, n] : mine) byStatus[status] += n;
    });
  }
  // The error log's growth, minute by minute.
  std::vector<double> growthMB;
  uintmax_t last = errorLogBytes(worker.Dir());
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::minutes(1), deadline - Clock::now()));
    const uintmax_t now = errorLogBytes(worker.Dir());
    growthMB.push_back((now - last) / 1e6);
    last = now;
  }
  for (auto& t : clients) t.join();
  const bool alive = worker.Running();
  auto stored = worker.Db()->Query("SELECT COUNT(*) FROM eventosv2");

  std::printf("fuzz: %.1f min, %llu requests, %llu without an answer\n", minutes, (unsigned long long)sent.load(),
              (unsigned long long)lost.load());
  for (auto [status, n] : byStatus) std::printf("  status %d: %llu\n", status, (unsigned long long)n);
  std::printf("  events stored: %s\n", stored.ok() && !stored->empty() ? stored->front()[0]->c_str() : "?");
  double worst = 0;
  for (size_t i = 0; i < growthMB.size(); ++i) {
    std::printf("  error log, minute %zu: +%.3f MB\n", i + 1, growthMB[i]);
    worst = std::max(worst, growthMB[i]);
  }
  std::printf("  error log total: %.3f MB; worst minute +%.3f MB\n", last / 1e6, worst);
  std::printf("  worker %s\n", alive ? "still running" : "ENDED");
  std::printf("BENCH|fuzz error log growth, worst minute|MB|%.3f\n", worst);
  return alive ? 0 : 1;
}
