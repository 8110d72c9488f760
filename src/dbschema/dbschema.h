// Schema documents and their reconciliation with a location's MySQL database.
//
// A schema document is JSON: {"tables": [{"name", "columns": [{"field",
// "type", "len", "dec", "extra", "ralign"}], "indexes": [{"name", "flds"}]}]}
// with keys matched without regard to letter case and unknown keys ignored.
//
// `SchemaReconciler` turns documents into DDL: `SetCredentials` creates the
// database when absent, then each `Exec` creates missing tables, adds missing
// columns, widens char/varchar/decimal columns narrower than the document and
// adds missing indexes. It never drops or narrows anything. Monthly CFDI
// tables (cfdiNNNN) are skipped. A failure inside one existing table's columns
// or indexes ends the work on that table only; a failed existence check or
// table creation ends `Exec`. One reconciler serves one location start and is
// not meant for concurrent use; separate instances are independent.
//
// A document is data (schema_check.h): each element is checked before any
// of it reaches SQL, and a refused one is left out with one error-log line
// while the rest applies; zurtsync's own tables come from `ExecOwnTables`,
// never from a document. Tables are utf8mb4: created so, and an existing
// table of a document (or of the program) that still holds another
// character set is converted in place, so any valid UTF-8 fits.
//
// `LoadMap` merges the same checked documents into `MapTables` (later
// definitions replace earlier ones, CFDI tables included; refused elements
// and own tables left out, silently: `Exec` reports them) and touches no
// database.
//
// Identifiers (database, table, column and index names) are written between
// backticks with backticks doubled.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/map_tables.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct Index {
  std::string Name;  // "primary" (exactly) names the primary key
  std::string Flds;  // column list as SQL text, written between parentheses
};

struct Table {
  std::string Name;
  std::vector<Column> Columns;
  std::vector<Index> Indexes;
};

struct DBSchema {
  std::vector<Table> Tables;
};

// Where a location's database lives and its name.
struct Credential {
  std::string Host, Port, User, Pswd, DBName;
};

// One row of SHOW COLUMNS, with the type split into base name and sizes.
struct LocalColumn {
  std::string Field, Type, Null, Key;
  std::optional<std::string> Default;
  std::string Extra;
  int64_t Length = 0;                    // char/varchar length, decimal precision
  int64_t Decimal = 0;                   // decimal scale
  std::optional<std::string> Collation;  // null for columns without a character set
};

// One row of SHOW INDEX (one row per column of each index): the index name,
// all that reconciling needs.
struct LocalIndex {
  std::string KeyName;
};

// Parses one schema document. Wrong kinds (a text where `len` expects an
// integer, a list that is not a list) are errors.
Result<DBSchema> ParseSchema(std::string_view schemaJSON);

// Writes a document; len, dec, extra and ralign are left out while zero,
// empty or false. <, > and & inside strings are written as \u003c, \u003e, \u0026.
std::string SchemaToJSON(const DBSchema& schema);

// The type text of a column: type(len) for char and varchar, type(len,dec)
// for decimal, the type alone otherwise.
std::string ColumnTypeText(const Column& column);

// Splits the server's type text into base type, Length and Decimal
// ("decimal(12,4) unsigned" gives decimal, 12, 4; "int(11)" gives int, 0, 0).
Error proccessColumnTypes(LocalColumn& column);

// The statements the reconciler sends, as exact texts. The column texts
// come from a checked document (schema_check.h).
std::string CreateDatabaseSQL(const std::string& dbName);
Result<std::string> CreateTableSQL(const Table& table);  // fails for a table with nothing to create
std::string AddColumnSQL(const std::string& table, const Column& column);
std::string ChangeColumnSQL(const std::string& table, const Column& column);
std::string AddIndexSQL(const std::string& table, const Index& index);
std::string ConvertToUtf8mb4SQL(const std::string& table);

struct LoadMapResult {
  MapTables mapTables;
  Error err;  // on a parse error: the map built from the documents before it
};

class SchemaReconciler {
 public:
  // Makes `credential` current, connects without selecting a database and
  // creates the database when absent.
  Error SetCredentials(const Credential& credential);

  // Reconciles the current credential's database with one document.
  Error Exec(std::string_view schemaJSON);

  // Reconciles it with the tables the program defines (own_tables.h).
  Error ExecOwnTables();

  // Merges documents, in order, into one map. Touches no database.
  static LoadMapResult LoadMap(const std::vector<std::string>& schemas);

  // Statements sent to the server by this reconciler so far.
  uint64_t StatementsSent() const { return statements_.load(); }

 private:
  Error openConnection(bool useDB);
  Error reconcile(const DBSchema& schema);
  // The table's collation; no value when there is no such table.
  Result<std::optional<std::string>> tableExists(const std::string& table);
  Error createTable(const Table& table);
  Error validateColumns(const Table& table, const std::string& tableCollation);
  Error validateIndexes(const Table& table);
  Result<std::vector<LocalColumn>> getColumns(const std::string& table);
  Error updateColumnIfRequired(const std::string& table, const LocalColumn& local, const Column& column);
  Error createColumn(const std::string& table, const Column& column);
  Error updateColumn(const std::string& table, const Column& column);
  Result<std::vector<LocalIndex>> getIndexes(const std::string& table);
  Error createIndex(const std::string& table, const Index& index);
  void closeConnection();

  Result<ExecResult> exec(const std::string& sql, const SqlParams& params = {});

  Credential cred_;
  std::shared_ptr<DB> db_;
  std::atomic<uint64_t> statements_{0};
};

}  // namespace zurt
