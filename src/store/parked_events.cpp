#include "store/parked_events.h"

#include "utils/clock.h"

namespace zurt {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `eventos_apartados` ("
    " `side` VARCHAR(8) NOT NULL,"
    " `id` BIGINT NOT NULL,"
    " `xml` LONGTEXT NOT NULL,"
    " `error` TEXT NOT NULL,"
    " `reason` TEXT NOT NULL,"
    " `parked_at` VARCHAR(40) NOT NULL,"
    " `pending` INT NOT NULL DEFAULT 0,"
    " PRIMARY KEY (`side`, `id`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";

constexpr const char* kColumns = "`side`, `id`, `xml`, `error`, `reason`, `parked_at`, `pending`";

std::string text(const SqlValue& v) { return v ? *v : std::string(); }

int64_t number(const SqlValue& v) {
  if (!v || v->empty()) return 0;
  try {
    return std::stoll(*v);
  } catch (const std::exception&) {
    return 0;
  }
}

ParkedEvent fromRow(const SqlRow& r) {
  ParkedEvent e;
  e.Side = text(r[0]);
  e.ID = number(r[1]);
  e.XML = text(r[2]);
  e.Error = text(r[3]);
  e.Reason = text(r[4]);
  e.ParkedAt = text(r[5]);
  e.Pending = number(r[6]) != 0;
  return e;
}

Result<std::vector<SqlRow>> query(DB& db, const std::string& sql, const SqlParams& params = {}) {
  auto rows = db.Query(sql, params);
  if (!rows.ok()) return CtlError(rows.error());
  return rows;
}

Result<ExecResult> exec(DB& db, const std::string& sql, const SqlParams& params = {}) {
  auto done = db.Exec(sql, params);
  if (!done.ok()) return CtlError(done.error());
  return done;
}

Result<int64_t> scalar(DB& db, const std::string& sql, const SqlParams& params) {
  auto rows = query(db, sql, params);
  if (!rows.ok()) return rows.error();
  return rows->empty() || rows->front().empty() ? 0 : number(rows->front()[0]);
}

}  // namespace

Error EnsureParkedTable(DB& db) {
  auto done = exec(db, kCreateTable);
  return done.ok() ? Error() : done.error();
}

Error ParkLocalEvent(DB& db, int64_t id, int64_t lastSentID, const std::string& lastError, const std::string& reason) {
  const std::string idText = std::to_string(id);
  auto rows = query(db, "SELECT `processed`, `sent` FROM `eventosv2` WHERE `id` = ?;", {idText});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return Fail("El evento local " + idText + " no esta en la cola");
  const int64_t processed = number(rows->front()[0]);
  if (processed != 0 && number(rows->front()[1]) != 0) {
    return Fail("El evento local " + idText + " ya fue aplicado y enviado");
  }

  // The rows still waiting all lie after the last one sent: the range is read by primary key.
  const char* stage = processed == 0 ? "`processed` = 0" : "`sent` = 0";
  auto before = scalar(db,
                       std::string("SELECT COUNT(*) FROM `eventosv2` FORCE INDEX (PRIMARY) "
                                   "WHERE `id` > ? AND `id` < ? AND ") +
                           stage + ";",
                       {std::to_string(lastSentID), idText});
  if (!before.ok()) return before.error();
  if (*before > 0) {
    return Fail("El evento local " + idText + " no es el que bloquea la cola: hay " + std::to_string(*before) +
                " evento(s) pendiente(s) antes que el");
  }

  auto kept = exec(db,
                   std::string("INSERT INTO `eventos_apartados` (") + kColumns +
                       ") SELECT ?, `id`, `xml`, ?, ?, ?, 0 FROM `eventosv2` WHERE `id` = ?;",
                   {kParkedLocal, lastError, reason, NowRFC3339(), idText});
  if (!kept.ok()) return kept.error();
  // Only the row as it was checked leaves the queue: if the engine applied
  // or sent it in the meantime it is no longer blocking and stays.
  auto removed = exec(db, "DELETE FROM `eventosv2` WHERE `id` = ? AND `processed` = ? AND `sent` = 0;",
                      {idText, std::to_string(processed)});
  if (removed.ok() && removed->rowsAffected == 1) return {};
  // Undo the copy; should that fail too, the error below is what the operator needs.
  (void)exec(db, "DELETE FROM `eventos_apartados` WHERE `side` = ? AND `id` = ?;", {kParkedLocal, idText});
  if (!removed.ok()) return removed.error();
  return Fail("El evento local " + idText + " avanzo mientras se apartaba; ya no bloquea la cola");
}

Error ParkRemoteEvent(DB& db, int64_t id, const std::string& lastError, const std::string& reason) {
  auto kept = exec(db, std::string("INSERT INTO `eventos_apartados` (") + kColumns + ") VALUES (?, ?, '', ?, ?, ?, 1);",
                   {kParkedRemote, std::to_string(id), lastError, reason, NowRFC3339()});
  return kept.ok() ? Error() : kept.error();
}

Error SetAsideRemoteEvent(DB& db, int64_t id, const std::string& xml, const std::string& reason) {
  auto kept = exec(db,
                   std::string("INSERT INTO `eventos_apartados` (") + kColumns +
                       ") VALUES (?, ?, ?, ?, ?, ?, 0)"
                       " ON DUPLICATE KEY UPDATE `xml` = VALUES(`xml`), `pending` = 0;",
                   {kParkedRemote, std::to_string(id), xml, reason, reason, NowRFC3339()});
  return kept.ok() ? Error() : kept.error();
}

Error DropParkedEvent(DB& db, const std::string& side, int64_t id) {
  auto removed = exec(db, "DELETE FROM `eventos_apartados` WHERE `side` = ? AND `id` = ?;", {side, std::to_string(id)});
  if (!removed.ok()) return removed.error();
  if (removed->rowsAffected == 0) return Fail("No hay un evento " + side + " apartado con id " + std::to_string(id));
  return {};
}

Result<std::optional<ParkedEvent>> FindParkedEvent(DB& db, const std::string& side, int64_t id) {
  auto rows = query(db, std::string("SELECT ") + kColumns + " FROM `eventos_apartados` WHERE `side` = ? AND `id` = ?;",
                    {side, std::to_string(id)});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return std::optional<ParkedEvent>();
  return std::optional<ParkedEvent>(fromRow(rows->front()));
}

Error CompleteRemotePark(DB& db, int64_t id, const std::string& xml) {
  auto done = exec(db, "UPDATE `eventos_apartados` SET `xml` = ?, `pending` = 0 WHERE `side` = ? AND `id` = ?;",
                   {xml, kParkedRemote, std::to_string(id)});
  return done.ok() ? Error() : done.error();
}

Result<std::vector<ParkedEvent>> ListParkedEvents(DB& db) {
  auto rows = query(db, std::string("SELECT ") + kColumns + " FROM `eventos_apartados` ORDER BY `side`, `id`;");
  if (!rows.ok()) return rows.error();
  std::vector<ParkedEvent> out;
  for (const SqlRow& r : *rows) out.push_back(fromRow(r));
  return out;
}

Result<int64_t> CountParkedEvents(DB& db) { return scalar(db, "SELECT COUNT(*) FROM `eventos_apartados`;", {}); }

Result<int64_t> RequeueParkedEvent(DB& db, int64_t id) {
  auto parked = FindParkedEvent(db, kParkedLocal, id);
  if (!parked.ok()) return parked.error();
  if (!*parked) return Fail("No hay un evento local apartado con id " + std::to_string(id));
  auto inserted = exec(db, "INSERT INTO `eventosv2` (`xml`, `processed`, `sent`) VALUES (?, 0, 0);", {(*parked)->XML});
  if (!inserted.ok()) return inserted.error();
  const int64_t newID = static_cast<int64_t>(inserted->lastInsertId);
  auto removed =
      exec(db, "DELETE FROM `eventos_apartados` WHERE `side` = ? AND `id` = ?;", {kParkedLocal, std::to_string(id)});
  if (!removed.ok()) {
    return Fail("El evento volvio a la cola con id " + std::to_string(newID) +
                " pero no se pudo quitar de los apartados: " + removed.error().message());
  }
  return newID;
}

}  // namespace zurt
