// Reconciling an up-to-date database: the cost every worker pays for every
// location at every start.
//
// Creates a database from a 200-table document, then applies the same
// document again several times (nothing to change) and reports the time per
// pass and the statements sent. Each existing table may cost at most three
// statements (existence check, column listing, index listing); more is a
// failure. The server is the one named by ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbschema/dbschema.h"
#include "platform/process.h"

#include "bench_env.h"
#include "bench_row.h"

namespace {

using namespace zurt;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

DBSchema makeDocument(int tables) {
  DBSchema doc;
  for (int t = 0; t < tables; ++t) {
    Table table{"tabla" + std::to_string(t), {}, {}};
    table.Columns = {
        {"clave", "char", 10, 0, "NOT NULL DEFAULT ''", true},
        {"numalm", "char", 2, 0, "NOT NULL DEFAULT ''", true},
        {"descrip", "varchar", 80, 0, "NOT NULL DEFAULT ''", false},
        {"referencia", "varchar", 40, 0, "NOT NULL DEFAULT ''", false},
        {"importe", "decimal", 14, 2, "NOT NULL DEFAULT 0", false},
        {"cantidad", "decimal", 14, 3, "NOT NULL DEFAULT 0", false},
        {"tc", "decimal", 10, 4, "NOT NULL DEFAULT 1", false},
        {"dias", "int", 0, 0, "NOT NULL DEFAULT 0", false},
        {"activo", "tinyint", 0, 0, "NOT NULL DEFAULT 1", false},
        {"fecha", "date", 0, 0, "NULL DEFAULT NULL", false},
        {"ultmod", "datetime", 0, 0, "NULL DEFAULT NULL", false},
        {"notas", "text", 0, 0, "NULL", false},
    };
    table.Indexes = {{"primary", "`clave`,`numalm`"}, {"descrip", "`descrip`"}};
    doc.Tables.push_back(std::move(table));
  }
  return doc;
}

}  // namespace

int main() {
  const int kTables = 200, kPasses = 5;
  Credential cred{BenchEnv("ZURT_TEST_MYSQL_HOST"), BenchEnv("ZURT_TEST_MYSQL_PORT"), BenchEnv("ZURT_TEST_MYSQL_USER"),
                  BenchEnv("ZURT_TEST_MYSQL_PASSWORD"), "zs_bench_" + std::to_string(CurrentProcessId())};
  if (cred.Port.empty()) {
    std::fprintf(stderr, "ZURT_TEST_MYSQL_* not set\n");
    return 2;
  }
  const std::string doc = SchemaToJSON(makeDocument(kTables));

  SchemaReconciler rec;
  if (Error e = rec.SetCredentials(cred); !e.ok()) {
    std::fprintf(stderr, "SetCredentials: %s\n", e.message().c_str());
    return 1;
  }
  int status = 0;
  auto start = Steady::now();
  uint64_t before = rec.StatementsSent();
  Error err = rec.Exec(doc);
  std::printf("create %d tables: %.1f ms, %llu statements\n", kTables, msSince(start),
              static_cast<unsigned long long>(rec.StatementsSent() - before));
  if (!err.ok()) {
    std::fprintf(stderr, "Exec: %s\n", err.message().c_str());
    status = 1;
  }

  std::vector<double> times;
  for (int pass = 0; status == 0 && pass < kPasses; ++pass) {
    before = rec.StatementsSent();
    start = Steady::now();
    err = rec.Exec(doc);
    times.push_back(msSince(start));
    const uint64_t sent = rec.StatementsSent() - before;
    std::printf("up-to-date pass %d: %.1f ms, %llu statements\n", pass + 1, times.back(),
                static_cast<unsigned long long>(sent));
    if (!err.ok() || sent > 3ull * kTables) {
      std::fprintf(stderr, "FAIL: %s, %llu statements (limit %d)\n", !err.ok() ? err.message().c_str() : "no error",
                   static_cast<unsigned long long>(sent), 3 * kTables);
      status = 1;
    }
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    std::printf("up-to-date reconcile of %d tables: median %.1f ms, best %.1f ms (%.2f ms per table)\n", kTables,
                times[times.size() / 2], times.front(), times[times.size() / 2] / kTables);
  }

  if (!times.empty()) BenchRow("schema: up-to-date reconcile of 200 tables", "ms", times[times.size() / 2]);
  start = Steady::now();
  auto loaded = SchemaReconciler::LoadMap({doc});
  std::printf("LoadMap of %d tables: %.2f ms (%zu tables in the map)\n", kTables, msSince(start),
              loaded.mapTables.size());

  // Drop the benchmark database through a fresh connection without a default database.
  OpenResult server = OpenMYSQL(cred.User, cred.Pswd, cred.Host, cred.Port, "");
  if (server.db) (void)server.db->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(cred.DBName));
  return status;
}
