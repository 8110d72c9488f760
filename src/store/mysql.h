// The MySQL side of a location: the action applier, the local event store
// and the queries of the derived events.
//
// Applier. `ProcessAction` turns one action of an event document into
// exactly one statement with "?" placeholders and runs it on the pool:
//   write  + dbf key   INSERT INTO `t` SET keys,flds ON DUPLICATE KEY UPDATE flds;
//   write, no dbf key  INSERT INTO `t` SET flds;         (params: keys, flds)
//   write on `cia`     UPDATE `cia` SET flds;  or  INSERT INTO `cia` SET flds;
//                      (after counting its rows: the table holds one row)
//   modid              UPDATE `t` SET flds WHERE k1=? AND k2=?;  (flds, keys)
//   delete             DELETE FROM `t` WHERE k1=? AND k2=?;      (keys, flds)
// Every table and column name comes from the document and is written with
// QuoteIdent; every value travels as a parameter. The parameter list always
// carries both lists, so an action with values the statement has no place
// for fails at execution, where the failure is recorded in the mysql debug
// log. Monthly CFDI tables (cfdi0324) are written to the single table `cfdi`.
//
// Event store. The table `eventosv2` (id, xml, processed, sent) is the
// durable queue of a location: the HTTP worker inserts, the engine reads in
// batches of at most 100 rows in id order and marks rows processed and sent,
// and start-up deletes the rows that are both.
//
// Every database failure is reported once here with CtlError and returned.
// Safe for concurrent use: the pool serves each statement on a free
// connection and nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/map_tables.h"
#include "events/events.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

// One row of `eventosv2`.
struct LocalEvent {
  int64_t ID = 0;
  std::string XML;
  int MYSQLProc = 0;  // `processed`
  int SYNCSent = 0;   // `sent`
};

// The statement one action becomes, before it runs.
struct ActionStatement {
  std::string query;
  SqlParams params;
};

// Builds the statement for `action` without touching a database. An action
// on one of zurtsync's own tables (dbschema/system_tables.h) fails with
// SystemTableRefused (reported with CtlError). Renames a
// monthly CFDI table to "cfdi" in `action`. When `schema` is not null every
// field column must exist in it (the failure is reported with CtlError) and
// an empty value of a "date" column becomes NULL. `ciaHasRows` is asked only
// for a "write" on `cia`; its error is returned as it is. An unknown command
// fails with the command message, not reported here.
Result<ActionStatement> BuildActionStatement(Action& action, const MapTables* schema,
                                             const std::function<Result<bool>()>& ciaHasRows);

class mySql {
 public:
  std::shared_ptr<zurt::DB> DB;  // the location's pool
  SharedMapTables MapTables;     // loaded schema; read-only, shared with other locations
  bool CheckDataInSchema = false;

  // --- applier ---
  // `eventxml` is the whole document the action belongs to, used only for
  // the failure record. The action's table name may be rewritten, and its
  // `Inserted` is set when it inserted its row.
  Error ProcessAction(std::string_view eventxml, Action& action);
  // Whether the location has a pool; without one every operation fails.
  bool Connected() const { return DB != nullptr; }
  // `body` inside one transaction on one connection (DB::Transaction);
  // without a pool `body` runs as it is and fails at its first statement.
  Error Transaction(const std::function<Error()>& body);
  // Whether the mirror holds the row `action` names (its table and keys;
  // for `cia`, any row), read with a shared lock so the calling
  // transaction sees the row as it is now.
  Result<bool> RowExists(const Action& action);
  // The column `fieldIdName` of the first row of `tableName` whose
  // `fieldName` equals `value`; empty text when there is none.
  Result<std::string> GetIDByValue(const std::string& fieldIdName, const std::string& tableName,
                                   const std::string& fieldName, const std::string& value);

  // --- event store ---
  Result<int64_t> InsertEvent(std::string_view xml);           // processed 0, sent 0
  Result<int64_t> InsertEventProcessed(std::string_view xml);  // processed 1, sent 0
  Result<std::vector<LocalEvent>> GetNotProcessedEvents();
  // The unsent rows (below `lastFailID`), lowest first, at most `limit`
  // (100, or a batch's worth for a cloud that takes batches).
  Result<std::vector<LocalEvent>> GetNotSentEventsBeforeFail(int64_t lastFailID, size_t limit = 100);
  Result<std::vector<LocalEvent>> GetAllNotSentEvents(size_t limit = 100);
  // The lowest id not yet processed (0 when every row is processed).
  Result<int64_t> GetLastEventIDFail();
  // Removes row `id` unless it was sent (an operator's park left it behind).
  Error DropUnsentEvent(int64_t id);
  Error MarkEventAsProcessed(int64_t id);
  // Records the row as the sent side's progress, and the cloud's id of it
  // (none when the cloud answered none) in `eventos_propios`, in the same
  // statement (kMarkSentSql of store/progress.h).
  Error MarkEventAsSent(int64_t id, std::optional<int64_t> cloud = std::nullopt);
  // Deletes the rows both processed and sent, except the own events still
  // tracked (store/own_events.h); how many went.
  Result<uint64_t> DebugEvents();
  Error OptimizeTableEvents();
  // Makes the queue's `xml` column utf8mb4 when it is not (databases made
  // by older versions have utf8, which cannot hold characters outside the
  // Basic Multilingual Plane, such as emoji), keeping its type and nullability.
  Error EnsureQueueUtf8mb4();

  // --- queries of the derived events ---
  Result<bool> ExisteCliente(const std::string& numcli);
  Result<double> CalcularSaldoCliente(const std::string& numcli);
  Result<std::string> GetNumcliByKeycxc(const std::string& keycxc);
  Result<bool> ExisteProveedor(const std::string& numprov);
  Result<double> CalcularSaldoProveedor(const std::string& numprov);
  Result<std::string> GetNumprovByKeyCxp(const std::string& keycxp);
  Result<double> CalcularExistenciaGlobal(const std::string& numart);
  Error DelNumartkit(const std::string& numartkit);
  // The customer (supplier) of the first "keycxc" ("keycxp") key of the
  // event; empty text when the event names none or the row does not exist.
  Result<std::string> findNumcliByKeyCxcInEvent(const EventXML& event);
  Result<std::string> findNumprovByKeyCxpInEvent(const EventXML& event);

 private:
  Result<std::vector<SqlRow>> query(const std::string& sql, const SqlParams& params);
  // A statement on the pool; a failure is written to the error log.
  Result<ExecResult> run(const std::string& sql, const SqlParams& params);
  Error exec(const std::string& sql, const SqlParams& params);
  Result<int64_t> insert(const std::string& sql, std::string_view xml);
  Result<std::vector<LocalEvent>> getEvents(const std::string& sql, const SqlParams& params);
  Result<bool> exists(const std::string& sql, const std::string& key);
  Result<double> sum(const std::string& sql, const std::string& key);
  Result<std::string> text(const std::string& sql, const std::string& key);
};

// The value of the first `keys` attribute named exactly `name`, walking the
// actions in document order; nullopt when none has that name.
std::optional<std::string> FindKeyInEvent(const EventXML& event, const std::string& name);

}  // namespace zurt
