/*
 * Stores posted events, their keys, branch statuses and mirror digests in MySQL, and answers the
 * queries that polling and the overview need. Open must succeed first: it creates the schema, and
 * the other methods count on its tables. Appends go through AppendBatch under appendMu_, which
 * also guards the clean-up of old keys, while the other methods run without that mutex. Times are
 * written with the database's NOW() and read back as Unix seconds, and a value that does not parse
 * fails the whole call instead of dropping a row.
 */
#include "event_store.h"

#include <algorithm>

namespace zurt::cloud {

namespace {

// `fecha` and `hora` are text as the branch sent them, while `recibido` is the database's own
// clock and is the one used for activity counts. The index on (`origen`, `id`) lets the newest id
// of a branch be found without scanning the table.
const char* kCreateEventos = R"(CREATE TABLE IF NOT EXISTS `eventos` (
  `id` BIGINT NOT NULL AUTO_INCREMENT,
  `origen` VARCHAR(255) NOT NULL,
  `tipo` TEXT NOT NULL,
  `numuser` TEXT NOT NULL,
  `numalm` TEXT NOT NULL,
  `pc` TEXT NOT NULL,
  `pkinfo` TEXT NOT NULL,
  `fecha` TEXT NOT NULL,
  `hora` TEXT NOT NULL,
  `info` LONGTEXT NOT NULL,
  `recibido` DATETIME NOT NULL,
  PRIMARY KEY (`id`),
  KEY `origen_id` (`origen`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4)";

// For the per-minute counts of the last hour; databases made before it get it at open.
const char* kIndexRecibido = "CREATE INDEX IF NOT EXISTS `recibido` ON `eventos` (`recibido`)";

// The primary key includes `origen`, so two branches may use equal keys without clashing.
// VARBINARY compares bytes, so keys that differ only in case stay distinct. Its length has to stay
// in step with kMaxKeyBytes.
const char* kCreateClaves = R"(CREATE TABLE IF NOT EXISTS `claves_idempotencia` (
  `origen` VARCHAR(255) NOT NULL,
  `clave` VARBINARY(1024) NOT NULL,
  `evento` BIGINT NOT NULL,
  `recibido` DATETIME NOT NULL,
  PRIMARY KEY (`origen`, `clave`),
  KEY `recibido` (`recibido`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4)";

// A key seen at or after this is remembered.
const std::string kKeyHorizon = "NOW() - INTERVAL " + std::to_string(kKeyDays) + " DAY";
// The interval affects only how long expired rows take up space: the lookup in AppendBatch applies
// the horizon itself, so a row awaiting deletion already counts as unseen.
constexpr auto kForgetEvery = std::chrono::hours(1);

// One row per branch: the primary key is what turns the insert in SaveStatus into a replacement.
const char* kCreateEstados = R"(CREATE TABLE IF NOT EXISTS `estados` (
  `apikey` VARCHAR(255) NOT NULL,
  `documento` LONGTEXT NOT NULL,
  `recibido` DATETIME NOT NULL,
  PRIMARY KEY (`apikey`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4)";

// The pair (`apikey`, `punto`) is unique, so a digest posted again for the same point overwrites
// the earlier one instead of adding a row.
const char* kCreateDigestos = R"(CREATE TABLE IF NOT EXISTS `digestos` (
  `apikey` VARCHAR(255) NOT NULL,
  `punto` BIGINT NOT NULL,
  `tablas` LONGTEXT NOT NULL,
  `recibido` DATETIME NOT NULL,
  PRIMARY KEY (`apikey`, `punto`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4)";

// NULL reads as an empty string, so callers cannot tell the two apart.
std::string Text(const SqlValue& v) { return v.value_or(""); }

// NULL is turned into an empty string, for which stoll throws just as it does for text without a
// leading number or a value out of range; the catch turns each of these into an error result.
Result<int64_t> Int(const SqlValue& v) {
  try {
    return static_cast<int64_t>(std::stoll(v.value_or("")));
  } catch (const std::exception&) {
    return Fail("valor no numerico en la base de datos: \"" + v.value_or("NULL") + "\"");
  }
}

// A time read as UNIX_TIMESTAMP(...): the database stores its DATETIME values
// in its session zone, and this way both sides agree on the instant.
Result<Clock::time_point> Instant(const SqlValue& v) {
  // Precision is whole seconds, and a NULL time comes back as an error, not as the epoch.
  auto secs = Int(v);
  if (!secs.ok()) return secs.error();
  return Clock::time_point(std::chrono::seconds(*secs));
}

}  // namespace

Result<std::unique_ptr<EventStore>> EventStore::Open(const MysqlConfig& cfg) {
  {
    // The first connection names no database, because the configured one may not exist yet.
    auto server = OpenMYSQL(cfg.user, cfg.password, cfg.host, cfg.port, "");
    if (!server.err.ok()) return Fail("MySQL " + cfg.host + ":" + cfg.port + ": " + server.err.message());
    // A database name cannot be bound as a parameter, so it is quoted as an identifier.
    auto created =
        server.db->Exec("CREATE DATABASE IF NOT EXISTS " + QuoteIdent(cfg.database) + " CHARACTER SET utf8mb4");
    // Closed before the result is checked, so that the failure path does not leave this connection
    // open either.
    server.db->Close();
    if (!created.ok())
      return CtlError(Fail("no se puede crear la base " + cfg.database + ": " + created.error().message()));
  }
  auto opened = OpenMYSQL(cfg.user, cfg.password, cfg.host, cfg.port, cfg.database);
  if (!opened.err.ok()) return Fail("MySQL " + cfg.database + ": " + opened.err.message());
  // Order matters: the index needs `eventos` to exist. Each statement does nothing when its object
  // is already there, so this runs on every start.
  for (const char* ddl : {kCreateEventos, kIndexRecibido, kCreateClaves, kCreateEstados, kCreateDigestos}) {
    auto r = opened.db->Exec(ddl);
    if (!r.ok()) return CtlError(Fail("no se pueden crear las tablas en " + cfg.database + ": " + r.error().message()));
  }
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<EventStore> store(new EventStore(opened.db));
  {
    // No other thread can have the store yet, but forgetOldKeys requires the mutex. The inner
    // block releases it before the store is handed over.
    MutexLock lock(store->appendMu_);
    if (Error err = store->forgetOldKeys(); !err.ok()) return err;
  }
  return store;
}

// Compares against the database's clock, the same one that stamped the rows, so a difference with
// this machine's clock does not shift the horizon.
Error EventStore::forgetOldKeys() {
  auto r = db_->Exec("DELETE FROM `claves_idempotencia` WHERE `recibido` < " + kKeyHorizon);
  if (!r.ok()) return CtlError(r.error());
  // Set only after a successful delete, so after a failure the next append tries again instead of
  // waiting an hour.
  nextForget_ = Clock::now() + kForgetEvery;
  return {};
}

// A batch of one. front() is valid because a successful AppendBatch returns exactly one id per
// event, repeats included.
Result<int64_t> EventStore::Append(const std::string& origen, const NewEvent& ev, const std::string& key) {
  auto ids = AppendBatch(origen, {KeyedEvent{ev, key}});
  if (!ids.ok()) return ids.error();
  return ids->front();
}

// Looks up the keys first, then writes the new events and their keys in one transaction. For a
// batch with keys A, A and none, where A is new and the inserts get ids 7 and 8, the answer is 7,
// 7, 8. If A was already stored with id 3, the answer is 3, 3 and the new id of the last event.
// Events without a key are stored each time they are sent.
Result<std::vector<int64_t>> EventStore::AppendBatch(const std::string& origen, const std::vector<KeyedEvent>& batch) {
  // One append at a time: ids become visible in order, and of two posts
  // with one key the second finds the first's key committed.
  MutexLock lock(appendMu_);
  if (Clock::now() >= nextForget_) {
    if (Error err = forgetOldKeys(); !err.ok()) return err;
  }
  // The keys of the batch the branch posted before, with their events' ids.
  std::map<std::string, int64_t> known;
  // One placeholder per keyed event. The branch goes first in the parameters because its
  // placeholder comes first in the query: three keys give "?, ?, ?" and four parameters.
  std::string marks;
  SqlParams lookup{origen};
  for (const KeyedEvent& e : batch) {
    if (e.key.empty()) continue;
    marks += marks.empty() ? "?" : ", ?";
    lookup.push_back(e.key);
  }
  // Without keys the list would be an empty IN (), which is not valid SQL.
  if (!marks.empty()) {
    auto seen = db_->Query("SELECT `clave`, `evento` FROM `claves_idempotencia` WHERE `origen` = ? AND `clave` IN (" +
                               marks + ") AND `recibido` >= " + kKeyHorizon,
                           lookup);
    if (!seen.ok()) return CtlError(seen.error());
    for (const SqlRow& row : *seen) {
      auto id = Int(row.at(1));
      if (!id.ok()) return CtlError(id.error());
      known[Text(row.at(0))] = *id;
    }
  }

  std::vector<int64_t> ids;
  ids.reserve(batch.size());
  Error err = db_->Transaction([&]() -> Error {
    // Key rows are gathered while the events are inserted, since each needs its event's new id,
    // and are then written with a single statement.
    std::string keyRows;
    SqlParams keyParams;
    for (const KeyedEvent& e : batch) {
      if (!e.key.empty()) {
        if (auto it = known.find(e.key); it != known.end()) {
          ids.push_back(it->second);  // a repeat: stored once, answered the first id
          continue;
        }
      }
      const NewEvent& ev = e.event;
      auto r = db_->Exec(
          "INSERT INTO `eventos` (`origen`, `tipo`, `numuser`, `numalm`, `pc`, `pkinfo`, `fecha`, `hora`, `info`, "
          "`recibido`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NOW())",
          {origen, ev.tipo, ev.numuser, ev.numalm, ev.pc, ev.pkinfo, ev.fecha, ev.hora, ev.info});
      if (!r.ok()) return CtlError(r.error());
      ids.push_back(static_cast<int64_t>(r->lastInsertId));
      if (e.key.empty()) continue;
      // Remembered at once so that a later event of this batch with the same key gets this id and
      // adds no second key row.
      known[e.key] = ids.back();
      // Each group takes three parameters, pushed just below in the same order; two new keys make
      // two groups and six parameters.
      keyRows += keyRows.empty() ? "(?, ?, ?, NOW())" : ", (?, ?, ?, NOW())";
      keyParams.insert(keyParams.end(), {origen, e.key, std::to_string(ids.back())});
    }
    // Reached when the batch was empty or held only repeats and events without a key.
    if (keyRows.empty()) return {};
    // A row past the horizon that was not deleted yet is replaced.
    auto k = db_->Exec("INSERT INTO `claves_idempotencia` (`origen`, `clave`, `evento`, `recibido`) VALUES " + keyRows +
                           " ON DUPLICATE KEY UPDATE `evento` = VALUES(`evento`), `recibido` = VALUES(`recibido`)",
                       keyParams);
    if (!k.ok()) return CtlError(k.error());
    return {};
  });
  if (!err.ok()) return err;
  return ids;
}

// The branch's own events are left out, so ids may have gaps. With lastId 10, own event 11, others
// 12 and 13, and a limit of 1, the first call gives 12 and a call after 12 gives 13.
Result<std::vector<StoredEvent>> EventStore::After(const std::string& apikey, int64_t lastId, int limit) {
  // The numbers are ours (already parsed), so they go into the text; the
  // key is outside input and travels as a parameter.
  auto rows = db_->Query("SELECT `id`, `origen`, `tipo`, `pkinfo`, `info` FROM `eventos` WHERE `id` > " +
                             std::to_string(lastId) + " AND `origen` <> ? ORDER BY `id` LIMIT " + std::to_string(limit),
                         {apikey});
  if (!rows.ok()) return CtlError(rows.error());
  std::vector<StoredEvent> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto id = Int(row.at(0));
    if (!id.ok()) return CtlError(id.error());
    out.push_back({*id, Text(row.at(1)), Text(row.at(2)), Text(row.at(3)), Text(row.at(4))});
  }
  return out;
}

// Uses the same filter as After, so the counts match what polling will deliver. A branch with
// nothing waiting is absent from the map, not present with 0.
Result<std::map<std::string, int64_t>> EventStore::PendingFor(const std::string& apikey, int64_t lastId) {
  auto rows = db_->Query("SELECT `origen`, COUNT(*) FROM `eventos` WHERE `id` > " + std::to_string(lastId) +
                             " AND `origen` <> ? GROUP BY `origen`",
                         {apikey});
  if (!rows.ok()) return CtlError(rows.error());
  std::map<std::string, int64_t> out;
  for (const auto& row : *rows) {
    auto n = Int(row.at(1));
    if (!n.ok()) return CtlError(n.error());
    out[Text(row.at(0))] = *n;
  }
  return out;
}

// Combines two queries by branch. The first covers the whole history: the subquery finds count and
// newest id, and the join fetches that event's time. A branch that never posted has no entry.
Result<std::map<std::string, PostingActivity>> EventStore::Activity(Clock::time_point since) {
  std::map<std::string, PostingActivity> out;
  auto totals = db_->Query(
      "SELECT t.`origen`, t.`n`, e.`id`, UNIX_TIMESTAMP(e.`recibido`) FROM "
      "(SELECT `origen`, COUNT(*) AS `n`, MAX(`id`) AS `ultimo` FROM `eventos` GROUP BY `origen`) t "
      "JOIN `eventos` e ON e.`id` = t.`ultimo`");
  if (!totals.ok()) return CtlError(totals.error());
  for (const auto& row : *totals) {
    auto count = Int(row.at(1));
    auto lastId = Int(row.at(2));
    auto lastAt = Instant(row.at(3));
    if (!count.ok()) return CtlError(count.error());
    if (!lastId.ok()) return CtlError(lastId.error());
    if (!lastAt.ok()) return CtlError(lastAt.error());
    out[Text(row.at(0))] = {*count, *lastId, *lastAt, {}};
  }
  // `since` need not fall on a minute boundary, so the first minute may be partial: from second 90
  // on, minute 1 counts only seconds 90 to 119.
  const auto sinceSecs = std::chrono::floor<std::chrono::seconds>(since).time_since_epoch().count();
  auto minutes = db_->Query(
      "SELECT `origen`, UNIX_TIMESTAMP(`recibido`) DIV 60, COUNT(*) FROM `eventos` "
      "WHERE `recibido` >= FROM_UNIXTIME(" +
      std::to_string(sinceSecs) + ") GROUP BY 1, 2");
  if (!minutes.ok()) return CtlError(minutes.error());
  for (const auto& row : *minutes) {
    auto minute = Int(row.at(1));
    auto n = Int(row.at(2));
    if (!minute.ok()) return CtlError(minute.error());
    if (!n.ok()) return CtlError(n.error());
    // Minutes without events have no entry, so a reader of the map must take a missing minute as
    // zero.
    out[Text(row.at(0))].perMinute[*minute] = *n;
  }
  return out;
}

// With cursor 10 and own newest event 12, the point is 12 if event 11 is the branch's own, and
// nothing if it belongs to another. With cursor 15 and own newest 12, the point is 15.
Result<std::optional<int64_t>> EventStore::CaughtUpPoint(const std::string& apikey, int64_t cursor) {
  auto own = db_->Query("SELECT IFNULL(MAX(`id`), 0) FROM `eventos` WHERE `origen` = ?", {apikey});
  if (!own.ok()) return CtlError(own.error());
  // A branch without events yields 0 through IFNULL, so a cursor above 0 decides the point.
  auto newest = Int(own->empty() ? SqlValue("0") : own->front().at(0));
  if (!newest.ok()) return CtlError(newest.error());
  const int64_t point = std::max(cursor, *newest);
  // When the point equals the cursor this range is empty and the count is 0, so the cursor itself
  // is returned.
  auto between = db_->Query("SELECT COUNT(*) FROM `eventos` WHERE `id` > " + std::to_string(cursor) +
                                " AND `id` <= " + std::to_string(point) + " AND `origen` <> ?",
                            {apikey});
  if (!between.ok()) return CtlError(between.error());
  auto n = Int(between->empty() ? SqlValue("0") : between->front().at(0));
  if (!n.ok()) return CtlError(n.error());
  if (*n != 0) return std::optional<int64_t>();
  return std::optional<int64_t>(point);
}

// Insert and trimming share a transaction. With 21 points stored, the subquery keeps the 20
// highest and the lowest is deleted; with 20 or fewer, nothing is below the minimum. A digest
// saved for a point lower than 20 others is removed again by the same call. The extra derived
// table is needed because MySQL applies the LIMIT there and does not let a DELETE select directly
// from its own table.
Error EventStore::SaveDigest(const std::string& apikey, int64_t point, const std::string& tablas) {
  return db_->Transaction([&]() -> Error {
    auto r = db_->Exec(
        "INSERT INTO `digestos` (`apikey`, `punto`, `tablas`, `recibido`) VALUES (?, " + std::to_string(point) +
            ", ?, NOW()) ON DUPLICATE KEY UPDATE `tablas` = VALUES(`tablas`), `recibido` = VALUES(`recibido`)",
        {apikey, tablas});
    if (!r.ok()) return CtlError(r.error());
    // The points past the last kDigestPoints of this branch.
    auto old = db_->Exec(
        "DELETE FROM `digestos` WHERE `apikey` = ? AND `punto` < (SELECT MIN(`punto`) FROM "
        "(SELECT `punto` FROM `digestos` WHERE `apikey` = ? ORDER BY `punto` DESC LIMIT " +
            std::to_string(kDigestPoints) + ") AS kept)",
        {apikey, apikey});
    if (!old.ok()) return CtlError(old.error());
    return {};
  });
}

// The descending order in the query is what puts the newest point first in each vector, as rows
// are appended as they come.
Result<std::map<std::string, std::vector<StoredDigest>>> EventStore::Digests() {
  auto rows = db_->Query(
      "SELECT `apikey`, `punto`, `tablas`, UNIX_TIMESTAMP(`recibido`) FROM `digestos` "
      "ORDER BY `apikey`, `punto` DESC");
  if (!rows.ok()) return CtlError(rows.error());
  std::map<std::string, std::vector<StoredDigest>> out;
  for (const auto& row : *rows) {
    auto point = Int(row.at(1));
    auto at = Instant(row.at(3));
    if (!point.ok()) return CtlError(point.error());
    if (!at.ok()) return CtlError(at.error());
    out[Text(row.at(0))].push_back({*point, Text(row.at(2)), *at});
  }
  return out;
}

// The document is stored as received, without parsing, so readers must cope with malformed text.
Error EventStore::SaveStatus(const std::string& apikey, const std::string& document) {
  auto r = db_->Exec(
      "INSERT INTO `estados` (`apikey`, `documento`, `recibido`) VALUES (?, ?, NOW()) "
      "ON DUPLICATE KEY UPDATE `documento` = VALUES(`documento`), `recibido` = VALUES(`recibido`)",
      {apikey, document});
  if (!r.ok()) return CtlError(r.error());
  return {};
}

// A branch that has not posted a status is absent from the map.
Result<std::map<std::string, StoredStatus>> EventStore::Statuses() {
  auto rows = db_->Query("SELECT `apikey`, `documento`, UNIX_TIMESTAMP(`recibido`) FROM `estados`");
  if (!rows.ok()) return CtlError(rows.error());
  std::map<std::string, StoredStatus> out;
  for (const auto& row : *rows) {
    auto at = Instant(row.at(2));
    if (!at.ok()) return CtlError(at.error());
    out[Text(row.at(0))] = {Text(row.at(1)), *at};
  }
  return out;
}

}  // namespace zurt::cloud
