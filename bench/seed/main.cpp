// bench/seed: loading a mirror table from a DBF file of 1,000,000 rows of a
// movement table (cxc: 12 fields) with the seed (SeedMirror, as `zurtsync
// seed` runs it), beside the server's own bulk path, LOAD DATA LOCAL
// INFILE of the same rows as CSV (the mariadb client) into a table of the
// same definition, in the same run. Rounds alternate which goes first.
// Prints rows/s of each and the ratio, CPU per row of this process and of
// mariadbd, the peak resident memory of the process after the seeds (the
// DBF and CSV files are written before, a row at a time), and the time of
// a verify of the loaded table.
//   Goal: seed >= 0.8 of LOAD DATA; memory under 50 MB; verify under 30 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "dbschema/dbschema.h"
#include "proc_cpu.h"
#include "seed/seed.h"
#include "seed/verify.h"
#include "utils/db_mysql.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Both files hold this many rows, and the largest key, 1000000, still fits the 10-character
// KEYCXC. Across all rounds kRows * kRounds is 5,000,000, which an int holds.
constexpr int kRows = 1000000;
constexpr int kRounds = 5;  // a single round on a loaded machine varies by a third

// One DBF column: the name as stored in the file, its type letter, its width in bytes and its
// decimals. writeFiles derives the header from this table but writes each record by hand, so order
// and widths must agree in both.
struct Field {
  const char* name;
  char type;
  int len, dec;
};
// cxc as the ERP keeps it (Visual FoxPro: ultmod is a datetime field).
const Field kFields[] = {{"KEYCXC", 'C', 10, 0},  {"NUMCLI", 'C', 5, 0},    {"TIPODOC", 'C', 2, 0},
                         {"NUMDOC", 'C', 10, 0},  {"FECHA", 'D', 8, 0},     {"FECVENCE", 'D', 8, 0},
                         {"IMPORTE", 'N', 14, 2}, {"DIVISA", 'C', 1, 0},    {"TC", 'N', 10, 4},
                         {"CA", 'C', 1, 0},       {"CONCEPTO", 'C', 60, 0}, {"ULTMOD", 'T', 8, 0}};

// Never truncates: a value longer than n comes back whole and would shift every later field of the
// record, so callers must pass values that fit.
std::string padLeft(const std::string& s, int n) { return std::string(n > (int)s.size() ? n - s.size() : 0, ' ') + s; }
std::string padRight(const std::string& s, int n) { return s + std::string(n > (int)s.size() ? n - s.size() : 0, ' '); }
// Appends v lowest byte first, the order DBF uses for its integers, whatever the byte order of the
// machine.
void le32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// Writes CXC.DBF (Visual FoxPro, cp1252) and cxc.csv with the same rows.
void writeFiles(const fs::path& dbf, const fs::path& csv) {
  const int nFields = sizeof kFields / sizeof kFields[0];
  // Starts at 1 for the deletion flag that precedes the fields of every record; the widths add
  // 137, giving 138 bytes.
  int recordLength = 1;
  for (const Field& f : kFields) recordLength += f.len;
  // Main header, one 32-byte descriptor per field, the terminator byte, and the 263-byte area
  // Visual FoxPro keeps after it. With 12 fields that is 680, stored below as the bytes A8 02.
  const int headerLength = 32 + 32 * nFields + 1 + 263;
  std::string header(32, '\0');
  header[0] = 0x30;
  header[1] = 124;
  header[2] = 12;
  header[3] = 18;
  std::string n;
  le32(n, kRows);
  header.replace(4, 4, n);
  header[8] = static_cast<char>(headerLength & 0xFF);
  header[9] = static_cast<char>(headerLength >> 8);
  header[10] = static_cast<char>(recordLength & 0xFF);
  header[11] = static_cast<char>(recordLength >> 8);
  header[29] = 0x03;
  // Field positions count from the start of the record, whose byte 0 is the deletion flag: KEYCXC
  // is at 1, NUMCLI at 11.
  int offset = 1;
  for (const Field& f : kFields) {
    std::string d(32, '\0');
    // Copies only the letters, so the zeros already in the descriptor end the name; it must stay
    // within 10 characters, as the type follows at byte 11.
    d.replace(0, std::strlen(f.name), f.name);
    d[11] = f.type;
    std::string o;
    le32(o, offset);
    d.replace(12, 4, o);
    d[16] = static_cast<char>(f.len);
    d[17] = static_cast<char>(f.dec);
    header += d;
    offset += f.len;
  }
  header += '\x0D';
  header += std::string(263, '\0');
  std::ofstream out(dbf, std::ios::binary);
  std::ofstream text(csv, std::ios::binary);
  out << header;
  std::string rec, line;
  for (int i = 1; i <= kRows; ++i) {
    const std::string key = std::to_string(i), cli = std::to_string(i % 5000), doc = std::to_string(i * 3);
    char date[16], due[16], amount[32], iso[16], isoDue[16];
    // Days stop at 28, so every month and day combination is a valid date.
    std::snprintf(date, sizeof date, "2024%02d%02d", 1 + i % 12, 1 + i % 28);
    std::snprintf(due, sizeof due, "2025%02d%02d", 1 + i % 12, 1 + i % 28);
    std::snprintf(iso, sizeof iso, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
    std::snprintf(isoDue, sizeof isoDue, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
    // Runs from -999.50 to 123999.25, so negative amounts are covered too: row 1 gives -998.25,
    // row 800 gives 0.50.
    std::snprintf(amount, sizeof amount, "%.2f", (i % 100000) * 1.25 - 999.5);
    const std::string concepto = "Factura " + std::to_string(i) + " de mostrador";
    const char* tipo = i % 3 ? "FA" : "AB";
    // The leading blank marks the record as not deleted. The fields follow in kFields order at
    // their exact widths, with no separators.
    rec = " " + padLeft(key, 10) + padLeft(cli, 5) + tipo + padLeft(doc, 10) + date + due + padLeft(amount, 14) + "P" +
          padLeft("17.2500", 10) + (i % 2 ? "C" : "A") + padRight(concepto, 60);
    // A datetime field is two 32-bit integers: the Julian day number, then the milliseconds since
    // midnight.
    le32(rec, 2460311 + i % 365);  // a day of 2024
    le32(rec, (i % 86400) * 1000);
    out << rec;
    const int s = i % 86400;
    char ultmod[32];
    int64_t y = 0;
    int m = 0, d = 0;
    {  // the same datetime as text
      // Turns the Julian day into a civil date: 2440588 is the day of 1970-01-01, and 719468 moves
      // the origin to 1 March of year 0, so a leap day falls at the end of a counted year. Row 1:
      // z = 739192, era 5, doe 8707, yoe 23, doy 307, mp 10, which gives day 2, month 1, year
      // 2024.
      int64_t z = 2460311 + i % 365 - 2440588 + 719468;
      const int64_t era = z / 146097, doe = z - era * 146097,
                    yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
      const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
      d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
      m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
      // January and February belong to the counted year that began the March before, hence the
      // extra 1.
      y = yoe + era * 400 + (m <= 2);
    }
    std::snprintf(ultmod, sizeof ultmod, "%04lld-%02d-%02d %02d:%02d:%02d", (long long)y, m, d, s / 3600, s / 60 % 60,
                  s % 60);
    // The column order must match the list in the LOAD DATA statement in main. Values go without
    // the blanks that pad them in the DBF.
    line = key + "\t" + cli + "\t" + tipo + "\t" + doc + "\t" + iso + "\t" + isoDue + "\t" + amount + "\tP\t17.2500\t" +
           (i % 2 ? "C" : "A") + "\t" + concepto + "\t" + ultmod + "\n";
    text << line;
  }
  out << '\x1A';
}

// VmHWM is the highest resident size the process has reached so far, in kB, and does not drop when
// memory is freed. stol skips the blanks before the number and stops at the unit; 0 means the line
// was not found.
long peakRssKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "bench_seed: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace zurt;
  const BenchMysql my = BenchMysqlFromEnv();
  const std::string dbName = "bench_seed_" + std::to_string(getpid());
  const fs::path dir = fs::temp_directory_path() / dbName;
  fs::create_directories(dir);
  const fs::path dbf = dir / "CXC.DBF", csv = dir / "cxc.csv";
  std::printf("writing %d rows as DBF and CSV...\n", kRows);
  std::fflush(stdout);
  writeFiles(dbf, csv);

  SchemaReconciler schema;
  if (Error e = schema.SetCredentials({my.host, my.port, my.user, my.password, dbName}); !e.ok())
    return fail(e.message());
  if (Error e = schema.ExecOwnTables(); !e.ok()) return fail(e.message());
  if (Error e = schema.Exec(ReadAll(fs::path(ZURT_SOURCE_DIR) / "schemas" / "esquemazurt.json")); !e.ok())
    return fail(e.message());
  OpenResult opened = OpenMYSQL(my.user, my.password, my.host, my.port, dbName);
  if (!opened.err.ok()) return fail(opened.err.message());
  DB& db = *opened.db;
  // Stays 0 when the server gives no readable pid file; ProcessCpuSeconds then returns 0 and the
  // mariadbd figures print as 0 while the timings still hold.
  int mysqlPid = 0;
  if (auto rows = db.Query("SELECT @@pid_file"); rows.ok() && !rows->empty() && (*rows)[0][0])
    mysqlPid = PidFromFile(*(*rows)[0][0]);
  // LIKE copies the indexes as well as the columns, so both loads maintain the same keys.
  if (!db.Exec("CREATE TABLE cxc_csv LIKE cxc").ok()) return fail("cxc_csv");

  // TRUNCATE is part of the timed command and keeps rows of earlier rounds from piling up. A bare
  // -p would make the client prompt, so it is left out for an empty password.
  const std::string load = "mariadb --local-infile=1 -h " + my.host + " -P " + my.port + " -u " + my.user +
                           (my.password.empty() ? "" : " -p" + my.password) + " " + dbName +
                           " -e \"TRUNCATE cxc_csv; LOAD DATA LOCAL INFILE '" + csv.string() +
                           "' INTO TABLE cxc_csv FIELDS TERMINATED BY '\\t' (keycxc, numcli, tipodoc, numdoc, fecha, "
                           "fecvence, importe, divisa, tc, ca, concepto, ultmod)\"";
  double seedSecs = 0, loadSecs = 0, seedCpuSelf = 0, seedCpuDb = 0, loadCpuClient = 0, loadCpuDb = 0;
  long seedPeak = 0;
  for (int round = 0; round < kRounds; ++round) {
    double roundSecs[2] = {0, 0};  // seed, LOAD DATA
    for (int turn = 0; turn < 2; ++turn) {
      // Even rounds seed first, odd rounds run LOAD DATA first; with five rounds the seed leads in
      // three.
      const bool seedTurn = (round + turn) % 2 == 0;
      // Child CPU is counted only once a child has been waited for. std::system waits for its
      // shell, so the client's time is in the total when the turn ends.
      const double db0 = ProcessCpuSeconds(mysqlPid), self0 = SelfCpuSeconds(), child0 = ReapedChildCpuSeconds();
      const auto t0 = Steady::now();
      if (seedTurn) {
        SeedOptions options;
        options.Tables = {"cxc"};
        auto done = SeedMirror(db, dbName, dir, options, [](const std::string&, bool) {});
        if (!done.ok()) return fail(done.error().message());
        // Read right after the seed, so the memory of the later verify is not included.
        seedPeak = std::max(seedPeak, peakRssKb());
      } else if (std::system(load.c_str()) != 0) {
        return fail("LOAD DATA failed: " + load);
      }
      const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
      const double dbCpu = ProcessCpuSeconds(mysqlPid) - db0;
      std::printf("round %d %-9s %6.2f s  %9.0f rows/s\n", round + 1, seedTurn ? "seed" : "LOAD DATA", secs,
                  kRows / secs);
      std::fflush(stdout);
      (seedTurn ? seedSecs : loadSecs) += secs;
      roundSecs[seedTurn ? 0 : 1] = secs;
      (seedTurn ? seedCpuDb : loadCpuDb) += dbCpu;
      if (seedTurn) seedCpuSelf += SelfCpuSeconds() - self0;
      else loadCpuClient += ReapedChildCpuSeconds() - child0;
    }
    // Both load the same rows, so the speed ratio is the inverse ratio of the times: a seed of 10
    // s against a LOAD DATA of 8 s gives 0.80.
    std::printf("round %d ratio seed / LOAD DATA: %.2f\n", round + 1, roundSecs[1] / roundSecs[0]);
  }
  auto rows = db.Query("SELECT (SELECT COUNT(*) FROM cxc), (SELECT COUNT(*) FROM cxc_csv)");
  if (!rows.ok()) return fail(rows.error().message());
  std::printf("rows: cxc %s, cxc_csv %s\n", (*rows)[0][0]->c_str(), (*rows)[0][1]->c_str());

  const auto v0 = Steady::now();
  auto verified = VerifyMirror(db, dir, {"cxc"});
  const double verifySecs = std::chrono::duration<double>(Steady::now() - v0).count();
  if (!verified.ok()) return fail(verified.error().message());
  // One table was asked for, so the first result is the one that counts; an empty result is taken
  // as not equal.
  const bool equal = !verified->empty() && verified->front().Equal();

  // Microseconds per row for each CPU second summed over the rounds: 1e6 / 5,000,000 = 0.2, so 10
  // s of CPU is 2 us per row.
  const double perRow = 1e6 / (kRows * kRounds);
  std::printf("\nseed      %9.0f rows/s   CPU per row: zurtsync %.2f us, mariadbd %.2f us\n",
              kRows * kRounds / seedSecs, seedCpuSelf * perRow, seedCpuDb * perRow);
  std::printf("LOAD DATA %9.0f rows/s   CPU per row: client   %.2f us, mariadbd %.2f us\n", kRows * kRounds / loadSecs,
              loadCpuClient * perRow, loadCpuDb * perRow);
  // Taken from the summed times, so slow rounds weigh more than in a mean of the per-round ratios.
  std::printf("ratio seed / LOAD DATA: %.2f (goal >= 0.8)\n", loadSecs / seedSecs);
  std::printf("peak resident memory after the seeds: %.1f MB (goal < 50)\n", seedPeak / 1024.0);
  std::printf("verify of %d rows: %.1f s, %s (goal < 30 s)\n", kRows, verifySecs, equal ? "equal" : "NOT EQUAL");
  // The last column is the figure to compare with, here the LOAD DATA rate; the two rows below
  // leave it blank.
  std::printf("BENCH|seed 1M rows (vs LOAD DATA LOCAL)|rows/s|%.0f|%.0f\n", kRows * kRounds / seedSecs,
              kRows * kRounds / loadSecs);
  std::printf("BENCH|seed peak resident memory|MB|%.1f|\n", seedPeak / 1024.0);
  std::printf("BENCH|verify 1M rows|s|%.1f|\n", verifySecs);
  (void)db.Exec("DROP DATABASE " + QuoteIdent(dbName));
  fs::remove_all(dir);
  // Only the verify decides the exit code; a missed speed, memory or time goal shows in the
  // printout alone.
  return equal ? 0 : 1;
}
