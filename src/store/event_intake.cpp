#include "store/event_intake.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <random>
#include <string>
#include <thread>

namespace zurt {
namespace {

constexpr const char* kInsert = "INSERT INTO `eventosv2` SET `xml` = ?, `token` = ?;";
constexpr const char* kIdOfToken = "SELECT `id` FROM `eventosv2` WHERE `token` = ?;";
// Between attempts to reach a server that went away (it may be restarting).
constexpr std::chrono::milliseconds kRetryPause{200};

// 16 bytes: 8 chosen at random once per process, then a counter, both
// big-endian, so one process's tokens grow (its inserts append to the
// key) and no two processes share a token.
std::string nextToken() {
  static const uint64_t prefix = [] {
    std::random_device rd;
    const uint64_t random = (uint64_t{rd()} << 32) ^ rd();
    return random ^ static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  }();
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  std::string token(16, '\0');
  for (int i = 0; i < 8; ++i) {
    token[i] = static_cast<char>(prefix >> (56 - 8 * i));
    token[8 + i] = static_cast<char>(n >> (56 - 8 * i));
  }
  return token;
}

// The id of the row holding `token`; 0 when there is none.
Result<int64_t> idOfToken(DB& db, const std::string& token) {
  Result<std::vector<SqlRow>> rows = db.Query(kIdOfToken, {token});
  if (!rows.ok()) return rows.error();
  int64_t id = 0;
  if (rows->empty()) return id;
  const SqlValue& v = rows->front().empty() ? SqlValue() : rows->front()[0];
  if (!v || std::from_chars(v->data(), v->data() + v->size(), id).ec != std::errc())
    return Fail("no se pudo leer el id del evento guardado");
  return id;
}

}  // namespace

StoredEvent StoreEvent(DB& db, std::string_view xml, std::chrono::steady_clock::time_point deadline) {
  const std::string token = nextToken();
  const SqlParams params{std::string(xml), token};
  SqlFailure failure;
  Result<ExecResult> inserted = db.Exec(kInsert, params, failure);
  if (inserted.ok()) return {StoreOutcome::Stored, static_cast<int64_t>(inserted->lastInsertId), {}, {}};
  if (!failure.mayHaveRun) return {StoreOutcome::NotStored, 0, CtlError(inserted.error()), {}};

  StoredEvent out{StoreOutcome::Unknown, 0, {}, CtlError(inserted.error())};
  Error last = out.lost;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kRetryPause, deadline - now));
    inserted = db.Exec(kInsert, params, failure);
    if (inserted.ok()) {
      out.outcome = StoreOutcome::Stored;
      out.id = static_cast<int64_t>(inserted->lastInsertId);
      return out;
    }
    last = inserted.error();
    if (!failure.DuplicateKey()) continue;
    // The first attempt's row: the server has it, committed.
    Result<int64_t> id = idOfToken(db, token);
    if (id.ok() && *id > 0) {
      out.outcome = StoreOutcome::Stored;
      out.id = *id;
      return out;
    }
    // Gone again already (set aside by an operator in between): stored, but
    // which row it was cannot be told.
    last = id.ok() ? Fail("el evento se guardo y ya no esta en la cola") : id.error();
  }
  out.err = CtlError(last);
  return out;
}

Error EnsureQueueToken(DB& db) {
  // Done when the column and its key are there, or there is no queue yet
  // (the schema makes it, and the next start adds them).
  auto present = [&]() -> Result<bool> {
    Result<std::vector<SqlRow>> rows = db.Query(
        "SELECT (SELECT COUNT(*) FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = DATABASE() "
        "AND `TABLE_NAME` = 'eventosv2'), "
        "(SELECT COUNT(*) FROM `information_schema`.`COLUMNS` WHERE `TABLE_SCHEMA` = DATABASE() "
        "AND `TABLE_NAME` = 'eventosv2' AND `COLUMN_NAME` = 'token'), "
        "(SELECT COUNT(*) FROM `information_schema`.`STATISTICS` WHERE `TABLE_SCHEMA` = DATABASE() "
        "AND `TABLE_NAME` = 'eventosv2' AND `INDEX_NAME` = 'token');");
    if (!rows.ok()) return CtlError(rows.error());
    const SqlRow* row = rows->empty() ? nullptr : &rows->front();
    if (!row || row->size() != 3 || !(*row)[0] || !(*row)[1] || !(*row)[2])
      return CtlError(Fail("no se pudo leer la columna token de eventosv2"));
    return *(*row)[0] == "0" || (*(*row)[1] != "0" && *(*row)[2] != "0");
  };
  Result<bool> done = present();
  if (!done.ok() || *done) return done.error();
  // IF NOT EXISTS: the other worker may be adding them at this moment.
  Result<ExecResult> altered = db.Exec(
      "ALTER TABLE `eventosv2` ADD COLUMN IF NOT EXISTS `token` BINARY(16) NULL DEFAULT NULL, "
      "ADD UNIQUE KEY IF NOT EXISTS `token` (`token`);");
  if (altered.ok()) return {};
  done = present();
  if (done.ok() && *done) return {};
  return CtlError(altered.error());
}

}  // namespace zurt
