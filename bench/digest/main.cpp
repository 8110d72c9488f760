// The digest of a large mirror table: how long the chunked digest of a
// table of ROWS rows takes (the branch computes it when it is caught up),
// beside one query that sums the same hashes over the whole table at once
// (the bare baseline: the least work the server can do for it), in paired,
// rotated rounds, with the server's CPU per row of each.
//
//   bench_digest [ROWS, default 1000000] [ROUNDS, default 5]
// MariaDB from ZURT_TEST_MYSQL_HOST/PORT/USER/PASSWORD.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "bench_row.h"
#include "proc_cpu.h"
#include "store/mirror_digest.h"
#include "utils/db_mysql.h"

namespace {

using namespace zurt;
using Steady = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_digest: %s\n", what.c_str());
  std::exit(1);
}

void Exec(DB& db, const std::string& sql) {
  if (auto r = db.Exec(sql); !r.ok()) Die(sql.substr(0, 80) + ": " + r.error().message());
}

std::string Scalar(DB& db, const std::string& sql) {
  auto rows = db.Query(sql);
  if (!rows.ok() || rows->empty() || !(*rows)[0][0]) Die(sql + ": no value");
  return *(*rows)[0][0];
}

int ServerPid(DB& db) {
  std::ifstream f(Scalar(db, "SELECT @@pid_file"));
  int pid = 0;
  f >> pid;
  return pid;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const BenchMysql m = BenchMysqlFromEnv();
  const std::string name = "zt_bench_digest";
  {
    OpenResult server = OpenMYSQL(m.user, m.password, m.host, m.port, "");
    if (!server.err.ok()) Die(server.err.message());
    Exec(*server.db, "DROP DATABASE IF EXISTS " + name);
    Exec(*server.db, "CREATE DATABASE " + name + " DEFAULT CHARSET utf8mb4");
  }
  OpenResult opened = OpenMYSQL(m.user, m.password, m.host, m.port, name);
  if (!opened.err.ok()) Die(opened.err.message());
  DB& db = *opened.db;
  const int pid = ServerPid(db);

  // A customers table shaped like the mirror's: a text key and a dozen columns.
  Exec(db,
       "CREATE TABLE clientes (numcli VARCHAR(5) NOT NULL PRIMARY KEY, nombre VARCHAR(60), "
       "rfc VARCHAR(15), calle VARCHAR(60), colonia VARCHAR(40), ciudad VARCHAR(40), cp VARCHAR(5), "
       "telefono VARCHAR(20), limcred DECIMAL(14,2), saldo DECIMAL(14,2), diascred INT, alta DATE, nota TEXT)");
  // Keys are 5 characters, as the ERP's: base-36 numbers.
  Exec(db, "CREATE TABLE d (d INT PRIMARY KEY)");
  Exec(db, "INSERT INTO d VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9)");
  const auto loadStart = Steady::now();
  Exec(db,
       "INSERT INTO clientes SELECT LPAD(CONV(n, 10, 36), 5, '0'), CONCAT('Cliente numero ', n), "
       "CONCAT('XAXX', LPAD(n, 9, '0')), CONCAT('Calle ', n % 997, ' num ', n % 100), 'Centro', 'Monterrey', "
       "LPAD(n % 99999, 5, '0'), CONCAT('81', LPAD(n, 8, '0')), n * 10.5, n % 1000 + 0.25, n % 60, "
       "DATE('2020-01-01') + INTERVAL (n % 1500) DAY, IF(n % 3 = 0, NULL, 'sin nota') FROM "
       "(SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d + 100000 * g.d + 1000000 * h.d AS n "
       "FROM d a, d b, d c, d e, d f, d g, d h) AS s WHERE n < " +
           std::to_string(rows));
  Exec(db, "DROP TABLE d");
  std::printf("%d rows loaded in %.1f s\n", rows, std::chrono::duration<double>(Steady::now() - loadStart).count());

  // The bare baseline: one query summing the same row hashes over the whole table.
  const std::string whole =
      "SELECT COUNT(*), SUM(CAST(CONV(LEFT(MD5(CONCAT_WS(0x1f, QUOTE(alta), QUOTE(calle), QUOTE(ciudad), "
      "QUOTE(colonia), QUOTE(cp), QUOTE(diascred), QUOTE(limcred), QUOTE(nombre), QUOTE(nota), QUOTE(numcli), "
      "QUOTE(rfc), QUOTE(saldo), QUOTE(telefono))), 16), 16, 10) AS UNSIGNED)) FROM clientes";
  std::vector<double> chunked, single, chunkedCpu, singleCpu;
  std::string digest;
  for (int r = 0; r < rounds; ++r) {
    // Rotated: odd rounds run the baseline first.
    for (int turn = 0; turn < 2; ++turn) {
      const bool runChunked = (turn == 0) == (r % 2 == 0);
      const double cpu0 = ProcessCpuSeconds(pid) + SelfCpuSeconds();
      const auto t0 = Steady::now();
      if (runChunked) {
        auto d = DigestTable(db, "clientes");
        if (!d.ok()) Die(d.error().message());
        if (d->Rows != rows) Die("the digest counted " + std::to_string(d->Rows) + " rows");
        digest = d->Hex();
      } else {
        Scalar(db, whole);
      }
      const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
      const double cpu = ProcessCpuSeconds(pid) + SelfCpuSeconds() - cpu0;
      (runChunked ? chunked : single).push_back(secs);
      (runChunked ? chunkedCpu : singleCpu).push_back(cpu);
    }
  }
  std::printf("digest %s of %d rows; medians of %d paired rounds:\n", digest.c_str(), rows, rounds);
  std::printf("  chunked digest   %.2f s, %.2f us of CPU (server and this program) per row\n", Median(chunked),
              Median(chunkedCpu) * 1e6 / rows);
  std::printf("  one whole query  %.2f s, %.2f us per row\n", Median(single), Median(singleCpu) * 1e6 / rows);
  BenchRow("digest of a 1M-row table (goal < 5 s)", "s", Median(chunked), Median(single));
  BenchRow("digest CPU per row", "us", Median(chunkedCpu) * 1e6 / rows, Median(singleCpu) * 1e6 / rows);
  OpenResult server = OpenMYSQL(m.user, m.password, m.host, m.port, "");
  if (server.err.ok()) Exec(*server.db, "DROP DATABASE IF EXISTS " + name);
  return Median(chunked) < 5.0 ? 0 : 1;
}
