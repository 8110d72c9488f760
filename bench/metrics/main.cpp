// A scrape of GET /tolvane/v1/metrics when one location's queue holds a
// million finished rows (they stay until a worker starts again).
//
// Starts zurtsync-http with one location whose event table carries its
// primary key and no other index (the least the base schema may give),
// fills the table with 1,000,000 applied and sent 600-byte events plus a
// few waiting ones at the end, writes the status file the engine would
// (last sent id at the last finished row), then scrapes the metrics over
// one kept-alive connection and reports p50, p99 and the mean. For
// contrast it times the same counts made by reading the whole table, the
// cost the primary-key range avoids. Goal: a scrape in a few milliseconds,
// independent of the finished rows.
//
//   bench_metrics [scrapes, default 200]   (MariaDB from ZURT_TEST_MYSQL_*)
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "utils/db_mysql.h"

#include "bench_row.h"
#include "http_worker.h"
#include "support/event_doc.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kFinishedRows = 1000000;

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench_metrics: %s\n", what.c_str());
  return 1;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// An event document padded to exactly 600 bytes.
std::string Event600() {
  auto doc = [](const std::string& concepto) {
    return zurt::test::EventDoc("MOVCXC", "FAC-0001234")
        .Dev("CAJA-SUCURSAL-02")
        .Usr("17")
        .Src("facturacion")
        .Write("cxc")
        .Keys({{"keycxc", "FAC-0001234"}})
        .Flds({{"concepto", concepto}})
        .Xml();
  };
  return doc(std::string(600 - doc("").size(), 'x'));
}

// The custom schema: the event table with its primary key only.
const char* kSchema = R"({"tables": [{"name": "eventosv2", "columns": [
  {"field": "id", "type": "bigint", "extra": "NOT NULL AUTO_INCREMENT"},
  {"field": "xml", "type": "longtext", "extra": "NOT NULL"},
  {"field": "processed", "type": "int", "extra": "NOT NULL DEFAULT 0"},
  {"field": "sent", "type": "int", "extra": "NOT NULL DEFAULT 0"}],
  "indexes": [{"name": "primary", "flds": "`id`"}]}]})";

}  // namespace

int main(int argc, char** argv) {
  const int scrapes = std::max(10, argc > 1 ? std::atoi(argv[1]) : 200);
#ifndef NDEBUG
  std::fprintf(stderr, "bench_metrics: built without NDEBUG (a Debug build?): the figures mean little\n");
#endif
  BenchHttpWorker worker("bench_metrics", kSchema);
  if (!worker.Start()) return Fail(worker.Error());
  const std::string name = worker.Name();
  httplib::Client client("127.0.0.1", worker.Port());
  client.set_keep_alive(true);

  // The million finished rows, by doubling, then the waiting ones after them.
  zurt::DB& db = *worker.Db();
  const auto fillStart = Clock::now();
  std::string values;
  const std::string event = Event600();
  for (int i = 0; i < 1000; ++i) values += std::string(i ? "," : "") + "(?, 1, 1)";
  zurt::SqlParams params(1000, event);
  if (auto r = db.Exec("INSERT INTO eventosv2 (xml, processed, sent) VALUES " + values, params); !r.ok())
    return Fail(r.error().message());
  for (long rows = 1000; rows < kFinishedRows; rows *= 2) {
    if (auto r = db.Exec("INSERT INTO eventosv2 (xml, processed, sent) SELECT xml, 1, 1 FROM eventosv2"); !r.ok())
      return Fail(r.error().message());
  }
  auto lastFinished =
      db.Query("SELECT id FROM eventosv2 ORDER BY id LIMIT 1 OFFSET " + std::to_string(kFinishedRows - 1));
  if (!lastFinished.ok() || lastFinished->empty()) return Fail("no se pudo leer la fila un millon");
  const std::string lastSent = *lastFinished->front()[0];
  (void)db.Exec("DELETE FROM eventosv2 WHERE id > ?", {lastSent});
  for (int i = 0; i < 20; ++i)
    (void)db.Exec("INSERT INTO eventosv2 (xml, processed, sent) VALUES (?, ?, 0)", {event, i < 12 ? "1" : "0"});
  const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
  std::ofstream(worker.Dir() / "status" / (name + ".json"))
      << "{\"sent\": {\"success\": {\"id\": " << lastSent << ", \"datetime\": \"2024-03-07T14:05:09-06:00\"},"
      << " \"failure\": {\"id\": 0, \"datetime\": \"\", \"description\": \"\"}},"
      << " \"received\": {\"success\": {\"id\": 0, \"datetime\": \"\"},"
      << " \"failure\": {\"id\": 0, \"datetime\": \"\", \"description\": \"\"}}}";

  std::vector<double> scrapeMs;
  std::string body;
  for (int i = 0; i < scrapes + 5; ++i) {
    const auto t0 = Clock::now();
    auto r = client.Get("/tolvane/v1/metrics");
    const double ms = Ms(Clock::now() - t0);
    if (!r || r->status != 200) return Fail("la metrica no respondio 200");
    if (i >= 5) scrapeMs.push_back(ms);  // the first few warm the connection and caches
    body = r->body;
  }
  const std::string want = "zurtsync_events_queued{location=\"" + name + "\"} 8";
  const bool countsRight = body.find(want) != std::string::npos &&
                           body.find("zurtsync_events_unsent{location=\"" + name + "\"} 12") != std::string::npos;

  std::vector<double> scanMs;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    (void)db.Query("SELECT SUM(processed = 0), SUM(processed <> 0 AND sent = 0) FROM eventosv2");
    scanMs.push_back(Ms(Clock::now() - t0));
  }

  worker.Stop();
  if (!countsRight) return Fail("los conteos de la metrica no son los esperados:\n" + body);

  double mean = 0;
  for (double v : scrapeMs) mean += v;
  mean /= static_cast<double>(scrapeMs.size());
  const double p50 = Quantile(scrapeMs, 0.50), p99 = Quantile(scrapeMs, 0.99);
  std::printf("metrics: %ld finished rows + 20 waiting in one queue (filled in %.1f s), %zu scrapes\n", kFinishedRows,
              fillSeconds, scrapeMs.size());
  std::printf("  GET /tolvane/v1/metrics   p50 %.3f ms   p99 %.3f ms   mean %.3f ms\n", p50, p99, mean);
  std::printf("  the same counts by reading the whole table: %.1f ms (median of 3)\n", Quantile(scanMs, 0.5));
  BenchRow("metrics: scrape, 1M finished rows in a queue (p50)", "ms", p50);
  BenchRow("metrics: scrape, 1M finished rows in a queue (p99)", "ms", p99);
  BenchRow("metrics: same counts by full table scan (avoided)", "ms", Quantile(scanMs, 0.5));
  return 0;
}
