/*
 * Writes, lists and counts the rows of `eventos_conflictos`. The table has to be made first, since
 * the other functions assume it. Inserting and listing name the same columns in the same order,
 * and the listing reads them back by position, so a new column has to be added to the CREATE, the
 * INSERT, the SELECT and the indexes that read it.
 */
#include "store/conflicts.h"

#include "store/sql_number.h"

namespace zurt {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `eventos_conflictos` ("
    " `id` BIGINT NOT NULL AUTO_INCREMENT,"
    " `cuando` DATETIME NOT NULL,"
    " `tabla` VARCHAR(64) NOT NULL,"
    " `clave` TEXT NOT NULL,"
    " `columnas` TEXT NOT NULL,"
    " `remoto_nube` BIGINT NOT NULL,"
    " `remoto_valores` MEDIUMTEXT NOT NULL,"
    " `propio_id` BIGINT NOT NULL,"
    " `propio_nube` BIGINT NULL,"
    " `propio_valores` MEDIUMTEXT NOT NULL,"
    " `orden` VARCHAR(20) NOT NULL,"
    " `gano` VARCHAR(10) NOT NULL,"
    " PRIMARY KEY (`id`), KEY (`cuando`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";

Result<int64_t> count(DB& db, const std::string& sql) {
  Result<std::vector<SqlRow>> rows = db.Query(sql, {});
  if (!rows.ok()) return CtlError(rows.error());
  int64_t n = 0;
  // A missing or unreadable count is an error, so it cannot pass for zero conflicts.
  if (rows->empty() || rows->front().empty() || !ReadSqlNumber(rows->front()[0], n))
    return CtlError(Fail("no se pudo contar eventos_conflictos"));
  return n;
}

}  // namespace

// MySQL commits the open transaction on CREATE TABLE, so this must not be called in the middle of
// one.
Error EnsureConflictsTable(DB& db) {
  Result<ExecResult> done = db.Exec(kCreateTable);
  return done.ok() ? Error() : CtlError(done.error());
}

// Stops at the first failed insert and begins no transaction itself: undoing the rows already
// written is up to the caller's. `When` is ignored, as the server's UTC time is stored.
Error RecordConflicts(DB& db, const std::vector<ConflictRecord>& conflicts) {
  for (const ConflictRecord& c : conflicts) {
    const SqlParam ownCloud = c.OwnCloud ? SqlParam(std::to_string(*c.OwnCloud)) : SqlParam(std::nullopt);
    Result<ExecResult> done = db.Exec(
        "INSERT INTO `eventos_conflictos` (`cuando`, `tabla`, `clave`, `columnas`, `remoto_nube`,"
        " `remoto_valores`, `propio_id`, `propio_nube`, `propio_valores`, `orden`, `gano`)"
        " VALUES (UTC_TIMESTAMP(), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        {c.Table, c.Key, c.Columns, std::to_string(c.RemoteCloud), c.RemoteValues, std::to_string(c.OwnID), ownCloud,
         c.OwnValues, c.Order, c.Winner});
    if (!done.ok()) return CtlError(done.error());
  }
  return Error();
}

Result<std::vector<ConflictRecord>> ListConflicts(DB& db, const std::string& since) {
  std::string sql =
      "SELECT DATE_FORMAT(`cuando`, '%Y-%m-%d %H:%i:%s'), `tabla`, `clave`, `columnas`, `remoto_nube`,"
      " `remoto_valores`, `propio_id`, `propio_nube`, `propio_valores`, `orden`, `gano` FROM `eventos_conflictos`";
  SqlParams params;
  // A bare date counts from its midnight: "2024-03-07" keeps rows from 00:00:00 of that day on.
  if (!since.empty()) {
    sql += " WHERE `cuando` >= ?";
    params.push_back(since);
  }
  // Ordered by `id` because several conflicts can share one second in `cuando`.
  sql += " ORDER BY `id` DESC;";
  Result<std::vector<SqlRow>> rows = db.Query(sql, params);
  if (!rows.ok()) return CtlError(rows.error());
  std::vector<ConflictRecord> out;
  for (const SqlRow& r : *rows) {
    ConflictRecord c;
    int64_t ownCloud = 0;
    // One bad row fails the whole list rather than leaving a conflict out unseen.
    if (r.size() != 11 || !ReadSqlNumber(r[4], c.RemoteCloud) || !ReadSqlNumber(r[6], c.OwnID))
      return CtlError(Fail("no se pudo leer una fila de eventos_conflictos"));
    auto text = [&](size_t i) { return r[i] ? *r[i] : std::string(); };
    c.When = text(0);
    c.Table = text(1);
    c.Key = text(2);
    c.Columns = text(3);
    c.RemoteValues = text(5);
    // `propio_nube` may be NULL, so here a failed read is no error and OwnCloud stays empty.
    if (ReadSqlNumber(r[7], ownCloud)) c.OwnCloud = ownCloud;
    c.OwnValues = text(8);
    c.Order = text(9);
    c.Winner = text(10);
    out.push_back(std::move(c));
  }
  return out;
}

// Compared in UTC because `cuando` is stored in UTC; NOW() would shift the window by the session's
// time zone.
Result<int64_t> CountRecentConflicts(DB& db) {
  return count(db, "SELECT COUNT(*) FROM `eventos_conflictos` WHERE `cuando` >= UTC_TIMESTAMP() - INTERVAL 1 DAY;");
}

Result<int64_t> CountConflicts(DB& db) { return count(db, "SELECT COUNT(*) FROM `eventos_conflictos`;"); }

}  // namespace zurt
