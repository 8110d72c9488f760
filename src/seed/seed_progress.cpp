/*
 * Keeps the bookkeeping of a seed, one row of `eventos_carga` per table, that lets a later run
 * decide whether to skip, continue or restart a table. The table has to exist before the other
 * calls. A fresh load writes its row at the start, raises the row count as transactions commit and
 * marks the row finished after the swap. The file signature stored at the start is what a resumed
 * run compares with the file it finds.
 */
#include "seed/seed_progress.h"

namespace zurt {

Error EnsureSeedProgressTable(DB& db) {
  Result<ExecResult> made = db.Exec(
      "CREATE TABLE IF NOT EXISTS `eventos_carga` (\n"
      "`tabla` varchar(64) NOT NULL,\n"
      "`dbf` varchar(512) NOT NULL DEFAULT '',\n"
      "`firma` varchar(64) NOT NULL DEFAULT '',\n"
      "`filas` bigint NOT NULL DEFAULT 0,\n"
      "`total` bigint NOT NULL DEFAULT 0,\n"
      "`estado` varchar(12) NOT NULL DEFAULT '',\n"
      "`inicio` datetime NULL DEFAULT NULL,\n"
      "`fin` datetime NULL DEFAULT NULL,\n"
      "PRIMARY KEY (`tabla`)\n"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8");
  return made.ok() ? Error() : made.error();
}

Result<std::optional<SeedProgress>> ReadSeedProgress(DB& db, const std::string& table) {
  Result<std::vector<SqlRow>> rows =
      db.Query("SELECT tabla, dbf, firma, estado, filas, total FROM eventos_carga WHERE tabla = ?", {table});
  if (!rows.ok()) return rows.error();
  // No row means no load of this table was recorded, and loadTable then starts afresh.
  if (rows->empty()) return std::optional<SeedProgress>();
  const SqlRow& r = rows->front();
  SeedProgress p{r[0].value_or(""),
                 r[1].value_or(""),
                 r[2].value_or(""),
                 r[3].value_or(""),
                 std::stoll(r[4].value_or("0")),
                 std::stoll(r[5].value_or("0"))};
  return std::optional<SeedProgress>(std::move(p));
}

Error StartSeedProgress(DB& db, const SeedProgress& p) {
  // REPLACE also discards the row of an earlier load, so its `fin` and count don't survive. The
  // Rows and State of `p` are ignored: the count starts at 0 and the state is kSeedLoading.
  Result<ExecResult> done = db.Exec(
      "REPLACE INTO eventos_carga (tabla, dbf, firma, filas, total, estado, inicio, fin) VALUES (?, ?, ?, 0, ?, ?, "
      "NOW(), NULL)",
      {p.Table, p.Dbf, p.Signature, std::to_string(p.Total), std::string(kSeedLoading)});
  return done.ok() ? Error() : done.error();
}

// `rows` is the running total, not an increment. loadTable calls this inside the transaction of
// the INSERTs it counts, so both commit or neither does.
Error UpdateSeedRows(DB& db, const std::string& table, int64_t rows) {
  Result<ExecResult> done =
      db.Exec("UPDATE eventos_carga SET filas = ? WHERE tabla = ?", {std::to_string(rows), table});
  return done.ok() ? Error() : done.error();
}

// Called after the RENAME, since a row in state kSeedDone makes a resumed run skip the table.
Error FinishSeedProgress(DB& db, const std::string& table, int64_t rows) {
  Result<ExecResult> done = db.Exec("UPDATE eventos_carga SET filas = ?, estado = ?, fin = NOW() WHERE tabla = ?",
                                    {std::to_string(rows), std::string(kSeedDone), table});
  return done.ok() ? Error() : done.error();
}

Result<std::string> FileSignature(const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return Fail(path.string() + ": " + ec.message());
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return Fail(path.string() + ": " + ec.message());
  // The time is the clock's raw tick count, good only for an equality test: 2048 bytes at tick 77
  // give "2048:77".
  return std::to_string(size) + ":" + std::to_string(mtime.time_since_epoch().count());
}

}  // namespace zurt
