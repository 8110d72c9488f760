#include "store/own_events.h"

#include <algorithm>
#include <chrono>

#include "store/add_column.h"
#include "store/parked_events.h"
#include "store/sql_number.h"

namespace zurt {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `eventos_propios` ("
    " `id` BIGINT NOT NULL,"
    " `estado` TINYINT NOT NULL DEFAULT 0,"
    " `nube` BIGINT NULL,"
    " `enviado` BIGINT NULL,"
    " `creadas` TEXT NULL,"
    " PRIMARY KEY (`id`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";

Error exec(DB& db, const std::string& sql, const SqlParams& params) {
  Result<ExecResult> done = db.Exec(sql, params);
  return done.ok() ? Error() : CtlError(done.error());
}

}  // namespace

Error EnsureOwnEventsTable(DB& db) {
  if (Error err = exec(db, kCreateTable, {}); !err.ok()) return err;
  return AddColumnIfMissing(db, "eventos_propios", "creadas", "TEXT NULL");
}

Error TrackOwnEvent(DB& db, int64_t id, const std::vector<std::string>& created) {
  SqlParam rows = std::nullopt;
  for (const std::string& row : created) rows = (rows ? *rows + "\n" : std::string()) + row;
  return exec(db, "INSERT IGNORE INTO `eventos_propios` (`id`, `creadas`) VALUES (?, ?);", {std::to_string(id), rows});
}

Result<std::vector<int64_t>> FirstUnsentOwnEvents(DB& db, size_t limit) {
  Result<std::vector<SqlRow>> rows = db.Query(
      "SELECT `id` FROM `eventos_propios` WHERE `estado` < 2 ORDER BY `id` LIMIT " + std::to_string(limit) + ";", {});
  if (!rows.ok()) return CtlError(rows.error());
  std::vector<int64_t> ids;
  for (const SqlRow& r : *rows) {
    int64_t id = 0;
    if (r.size() != 1 || !ReadSqlNumber(r[0], id)) return CtlError(Fail("no se pudo leer una fila de eventos_propios"));
    ids.push_back(id);
  }
  return ids;
}

Result<std::vector<OwnEvent>> ReadOwnEvents(DB& db) {
  // One range of the queue's primary key, from the lowest tracked event
  // (or the first not applied, if lower) on: empty and cheap while no own
  // event is tracked and the local side is caught up.
  Result<std::vector<SqlRow>> rows = db.QueryApart(
      "SELECT e.`id`, IFNULL(p.`estado`, 0), p.`nube`, e.`xml`, p.`id` IS NOT NULL, p.`creadas` FROM `eventosv2` e"
      " LEFT JOIN `eventos_propios` p ON p.`id` = e.`id`"
      " WHERE e.`id` >= LEAST(IFNULL((SELECT MIN(`id`) FROM `eventos_propios`), 9223372036854775807),"
      " IFNULL((SELECT `mysql` FROM `eventos_progreso` WHERE `side` = ?), 0) + 1)"
      " AND (p.`id` IS NOT NULL OR e.`processed` = 0)"
      " ORDER BY e.`id`;",
      {kParkedLocal});
  if (!rows.ok()) return CtlError(rows.error());
  std::vector<OwnEvent> own;
  own.reserve(rows->size());
  for (const SqlRow& r : *rows) {
    OwnEvent ev;
    int64_t state = 0, cloud = 0;
    if (r.size() != 6 || !ReadSqlNumber(r[0], ev.ID) || !ReadSqlNumber(r[1], state) || state < 0 || state > 2)
      return CtlError(Fail("no se pudo leer una fila de eventos_propios"));
    ev.State = static_cast<OwnState>(state);
    if (r[2]) {
      if (!ReadSqlNumber(r[2], cloud)) return CtlError(Fail("no se pudo leer el id de QELVAN de eventos_propios"));
      ev.Cloud = cloud;
    }
    ev.XML = r[3] ? *r[3] : std::string();
    ev.Applied = r[4] && *r[4] == "1";
    for (size_t at = 0; r[5] && at <= r[5]->size();) {
      const size_t end = std::min(r[5]->find('\n', at), r[5]->size());
      if (end > at) ev.Created.push_back(r[5]->substr(at, end - at));
      at = end + 1;
    }
    own.push_back(std::move(ev));
  }
  return own;
}

Error ForgetOwnEventsUpTo(DB& db, int64_t cursor) {
  return exec(db, "DELETE FROM `eventos_propios` WHERE `estado` = 2 AND `nube` <= ?;", {std::to_string(cursor)});
}

Error ForgetOwnEventsSentBefore(DB& db, int64_t pollStartMicros) {
  return exec(db, "DELETE FROM `eventos_propios` WHERE `estado` = 2 AND `enviado` < ?;",
              {std::to_string(pollStartMicros)});
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace zurt
