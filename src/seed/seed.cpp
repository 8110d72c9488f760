#include "seed/seed.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdio>
#include <memory>

#include "base/ascii.h"
#include "base/mutex.h"
#include "dbf/dbf_table.h"
#include "seed/dbf_rows.h"
#include "seed/mirror_tables.h"
#include "seed/seed_progress.h"
#include "utils/clock.h"
#include "utils/log.h"

namespace zurt {
namespace {

using Clock_ = std::chrono::steady_clock;
constexpr size_t kChunkBytes = 4 << 20;  // well under the server's smallest max_allowed_packet default
constexpr size_t kMaxParams = 65535;     // the most values one prepared statement can carry
// INSERTs go this many to a transaction, which ends with the count it
// brings the table's progress to: progress and work table always agree,
// and a commit's round trips are shared by many statements (each INSERT
// and its progress update committed on their own made a load about a
// quarter slower).
constexpr int kTransactionInserts = 10;

// One table chosen for the seed with its DBF file opened and checked.
struct Planned {
  const MirrorTable* table;
  std::filesystem::path dbf;
  std::unique_ptr<DbfTable> file;
  std::optional<DbfRows> rows;
};

double seconds(Clock_::duration d) { return std::chrono::duration<double>(d).count(); }

std::string rate(int64_t rows, double secs) {
  return std::to_string(secs > 0 ? static_cast<int64_t>(rows / secs) : rows) + " filas/s";
}

std::string duration(double secs) {
  return FormatDurationRounded(std::chrono::nanoseconds(static_cast<int64_t>(secs * 1e9)));
}

// "INSERT INTO `work` (`a`,`b`) VALUES (?,?),(?,?)..." for `n` rows.
std::string insertStatement(const std::string& work, const MirrorTable& table, const std::vector<size_t>& columns,
                            size_t n) {
  std::string sql = "INSERT INTO " + QuoteIdent(work) + " (";
  std::string one = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? "," : "") + QuoteIdent(table.Columns[columns[i]].Name);
    one += i ? ",?" : "?";
  }
  one += ")";
  sql += ") VALUES ";
  sql.reserve(sql.size() + n * (one.size() + 1));
  for (size_t r = 0; r < n; ++r) sql += (r ? "," : "") + one;
  return sql;
}

Result<int64_t> count(DB& db, const std::string& table) {
  Result<std::vector<SqlRow>> rows = db.Query("SELECT COUNT(*) FROM " + QuoteIdent(table));
  if (!rows.ok()) return rows.error();
  return std::stoll(rows->front()[0].value_or("0"));
}

Result<bool> tableExists(DB& db, const std::string& table) {
  Result<std::vector<SqlRow>> rows = db.Query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?", {table});
  if (!rows.ok()) return rows.error();
  return rows->front()[0].value_or("0") != "0";
}

Error exec(DB& db, const std::string& sql, const SqlParams& params = {}) {
  Result<ExecResult> r = db.Exec(sql, params);
  return r.ok() ? Error() : r.error();
}

// The rows of one INSERT, converted.
struct Chunk {
  SqlParams params;
  size_t rows = 0;
  uint32_t lastRecord = 0;  // the number of its last record
  int64_t read = 0;         // records of the file read so far
};

// Reads a DBF into chunks on a thread of its own, at most two chunks ahead.
// The first `skip` live records (loaded by an interrupted seed) are passed
// over undecoded. A failure of the file ends the chunks with its error.
class ChunkReader {
 public:
  ChunkReader(DbfTable& file, const DbfRows& rows, size_t chunkRows, int64_t skip)
      : file_(file), rows_(rows), chunkRows_(chunkRows), skip_(skip), thread_([this] { run(); }) {}
  ~ChunkReader() {
    {
      MutexLock lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next chunk; none after the last.
  Result<std::optional<Chunk>> Next() {
    MutexLock lock(mu_);
    changed_.wait(lock, [&]() REQUIRES(mu_) { return !ready_.empty() || finished_; });
    if (!ready_.empty()) {
      Chunk c = std::move(ready_.front());
      ready_.pop_front();
      changed_.notify_all();
      return std::optional<Chunk>(std::move(c));
    }
    if (!error_.ok()) return error_;
    return std::optional<Chunk>();
  }

 private:
  void run() {
    Error err;
    try {
      err = produce();
    } catch (const std::exception& e) {
      err = Fail(file_.Path().string() + ": " + e.what());
    }
    MutexLock lock(mu_);
    error_ = err;
    finished_ = true;
    changed_.notify_all();
  }

  // False when the reader is being stopped.
  bool hand(Chunk& c) {
    MutexLock lock(mu_);
    changed_.wait(lock, [&]() REQUIRES(mu_) { return ready_.size() < 2 || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(c));
    changed_.notify_all();
    c = Chunk();
    return true;
  }

  Error produce() {
    DbfRecord rec;
    std::vector<SqlValue> row;
    Chunk c;
    int64_t skipped = 0, read = 0;
    size_t bytes = 0;
    for (;;) {
      const bool pass = skipped < skip_;
      Result<bool> more = file_.Next(rec, !pass);
      if (!more.ok()) return more.error();
      if (!*more) break;
      ++read;
      if (rec.Deleted) continue;
      if (pass) {
        ++skipped;
        continue;
      }
      if (Error err = rows_.Convert(rec, row); !err.ok()) return err;
      for (SqlValue& v : row) {
        bytes += v ? v->size() : 0;
        c.params.push_back(std::move(v));
      }
      c.lastRecord = rec.Number;
      c.read = read;
      if (++c.rows == chunkRows_ || bytes >= kChunkBytes) {
        if (!hand(c)) return {};
        bytes = 0;
      }
    }
    if (skipped < skip_)
      return Fail(file_.Path().string() + ": tiene solo " + std::to_string(skipped) +
                  " registros vigentes y la tabla de trabajo " + std::to_string(skip_) +
                  " filas; cargue de nuevo sin --resume");
    if (c.rows > 0) hand(c);
    return {};
  }

  DbfTable& file_;
  const DbfRows& rows_;
  const size_t chunkRows_;
  const int64_t skip_;
  Mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Chunk> ready_ GUARDED_BY(mu_);
  bool finished_ GUARDED_BY(mu_) = false;
  bool stop_ GUARDED_BY(mu_) = false;
  Error error_ GUARDED_BY(mu_);
  std::thread thread_;  // last: started once the rest is ready
};

// Loads one table through its work table and swaps it in.
Result<SeedTableResult> loadTable(DB& db, const std::string& location, Planned& p, const SeedOptions& options,
                                  const SeedProgressLine& progress) {
  const MirrorTable& table = *p.table;
  const std::string work = SeedWorkTable(table.Name);
  SeedTableResult result{table.Name, p.dbf};
  Result<std::string> signature = FileSignature(p.dbf);
  if (!signature.ok()) return signature.error();

  // Where to begin: from the rows a work table of the same file holds, or afresh.
  int64_t done = 0;
  bool fresh = true;
  if (options.Resume) {
    Result<std::optional<SeedProgress>> before = ReadSeedProgress(db, table.Name);
    if (!before.ok()) return before.error();
    const bool sameFile = *before && (*before)->Dbf == p.dbf.string() && (*before)->Signature == *signature;
    if (sameFile && (*before)->State == kSeedDone) {
      result.Skipped = true;
      Result<int64_t> n = count(db, table.Name);
      if (!n.ok()) return n.error();
      result.Rows = *n;
      progress("[" + location + "] " + table.Name + ": ya estaba cargada desde " + p.dbf.string() + " (" +
                   std::to_string(result.Rows) + " filas)",
               true);
      return result;
    }
    Result<bool> hasWork = tableExists(db, work);
    if (!hasWork.ok()) return hasWork.error();
    if (sameFile && (*before)->State == kSeedLoading && *hasWork) {
      Result<int64_t> n = count(db, work);
      if (!n.ok()) return n.error();
      done = *n;
      fresh = false;
    }
  }
  if (fresh) {
    if (Error err = exec(db, "DROP TABLE IF EXISTS " + QuoteIdent(work)); !err.ok()) return err;
    if (Error err = exec(db, "CREATE TABLE " + QuoteIdent(work) + " LIKE " + QuoteIdent(table.Name)); !err.ok())
      return err;
    SeedProgress start{table.Name, p.dbf.string(), *signature, kSeedLoading, 0, p.file->RecordCount()};
    if (Error err = StartSeedProgress(db, start); !err.ok()) return err;
  }

  const auto began = Clock_::now();
  auto lastLine = began;
  const int64_t total = p.file->RecordCount();
  const std::vector<size_t>& columns = p.rows->Columns();
  // A wide table takes fewer rows per statement: at most kMaxParams values.
  const size_t chunkRows = std::min(options.ChunkRows, kMaxParams / columns.size());
  const std::string fullStatement = insertStatement(work, table, columns, chunkRows);
  int64_t loaded = done;

  // The DBF is read and converted a chunk ahead on a thread of its own
  // while the server inserts the chunk before it; the chunks still go to
  // the server one at a time and in file order, so the work table keeps
  // counting the rows loaded (an interrupted transaction leaves none of its
  // rows).
  ChunkReader reader(*p.file, *p.rows, chunkRows, done);
  bool more = true;
  while (more) {
    Error failed = db.Transaction([&]() -> Error {
      int inserts = 0;
      do {
        Result<std::optional<Chunk>> next = reader.Next();
        if (!next.ok()) return next.error();
        if (!*next) {
          more = false;
          break;
        }
        Chunk& chunk = **next;
        const std::string sql =
            chunk.rows == chunkRows ? fullStatement : insertStatement(work, table, columns, chunk.rows);
        if (Error err = exec(db, sql, chunk.params); !err.ok())
          return Fail(table.Name + ": registros hasta el " + std::to_string(chunk.lastRecord) + " de " +
                      p.dbf.string() + ": " + err.message());
        loaded += static_cast<int64_t>(chunk.rows);
        ++inserts;
        const auto now = Clock_::now();
        if (now - lastLine >= std::chrono::milliseconds(500)) {
          lastLine = now;
          const double secs = seconds(now - began);
          const double perSec = (loaded - done) / std::max(secs, 1e-3);
          const double left = perSec > 0 ? (total - chunk.read) / perSec : 0;
          progress("[" + location + "] " + table.Name + ": " + std::to_string(chunk.read) + "/" +
                       std::to_string(total) + " registros, " + rate(loaded - done, secs) + ", faltan " +
                       duration(left),
                   false);
        }
      } while (inserts < kTransactionInserts);
      return inserts > 0 ? UpdateSeedRows(db, table.Name, loaded) : Error();
    });
    if (!failed.ok()) return failed;
  }

  // The loaded rows take the table's place in one step.
  const std::string old = table.Name + "__anterior";
  if (Error err = exec(db, "DROP TABLE IF EXISTS " + QuoteIdent(old)); !err.ok()) return err;
  if (Error err = exec(db, "RENAME TABLE " + QuoteIdent(table.Name) + " TO " + QuoteIdent(old) + ", " +
                               QuoteIdent(work) + " TO " + QuoteIdent(table.Name));
      !err.ok())
    return err;
  if (Error err = exec(db, "DROP TABLE " + QuoteIdent(old)); !err.ok()) return err;
  if (Error err = FinishSeedProgress(db, table.Name, loaded); !err.ok()) return err;

  result.Rows = loaded;
  result.Seconds = seconds(Clock_::now() - began);
  const std::string summary = table.Name + ": " + std::to_string(loaded) + " filas desde " + p.dbf.string() + " en " +
                              duration(result.Seconds) + " (" + rate(loaded - done, result.Seconds) + ")" +
                              (done > 0 ? ", continuando despues de " + std::to_string(done) : "");
  progress("[" + location + "] " + summary, true);
  LogService("zurtsync", "[" + location + "] Carga de la tabla " + summary);
  return result;
}

}  // namespace

std::filesystem::path FindDbfFile(const std::filesystem::path& dirdbf, const std::string& table) {
  std::error_code ec;
  const std::string want = table + ".dbf";
  for (const auto& entry : std::filesystem::directory_iterator(dirdbf, ec))
    if (EqualFold(entry.path().filename().string(), want)) return entry.path();
  return {};
}

Result<std::vector<SeedTableResult>> SeedMirror(DB& db, const std::string& location,
                                                const std::filesystem::path& dirdbf, const SeedOptions& options,
                                                const SeedProgressLine& progress, std::atomic<bool>* began) {
  if (options.ChunkRows == 0) return Fail("el tamaño del lote debe ser mayor que 0");
  std::error_code ec;
  if (!std::filesystem::is_directory(dirdbf, ec))
    return Fail("el directorio de DBF " + dirdbf.string() + " no existe o no es accesible");
  Result<std::vector<MirrorTable>> tables = ListMirrorTables(db);
  if (!tables.ok()) return tables.error();
  for (const std::string& wanted : options.Tables) {
    bool known = false;
    for (const MirrorTable& t : *tables) known |= EqualFold(t.Name, wanted);
    if (!known) return Fail("la tabla " + wanted + " no esta en el espejo de " + location);
  }

  // Every file opened and checked before the first write.
  std::vector<SeedTableResult> results;
  std::vector<Planned> plan;
  for (const MirrorTable& t : *tables) {
    bool chosen = options.Tables.empty();
    for (const std::string& wanted : options.Tables) chosen |= EqualFold(t.Name, wanted);
    if (!chosen) continue;
    Planned p{&t, FindDbfFile(dirdbf, t.Name), nullptr, std::nullopt};
    if (p.dbf.empty()) {
      results.push_back(SeedTableResult{t.Name, {}});
      continue;
    }
    Result<std::unique_ptr<DbfTable>> file = DbfTable::Open(p.dbf);
    if (!file.ok()) return file.error();
    p.file = std::move(*file);
    Result<DbfRows> rows = DbfRows::For(t, *p.file);
    if (!rows.ok()) return rows.error();
    p.rows.emplace(std::move(*rows));
    plan.push_back(std::move(p));
  }
  if (Error err = EnsureSeedProgressTable(db); !err.ok()) return err;
  for (Planned& p : plan) {
    if (began) *began = true;
    Result<SeedTableResult> one = loadTable(db, location, p, options, progress);
    if (!one.ok()) return one.error();
    results.push_back(std::move(*one));
  }
  return results;
}

}  // namespace zurt
