// Reconciliation of a location's database with schema documents, and the
// merge of documents into MapTables.
//
// Every existing table costs one existence check, one column listing and one
// index listing; every change is one statement. Nothing is batched, so two
// processes reconciling one database at once only ever race on single
// idempotent statements, and the loser's error is handled like any other.
#include <charconv>
#include <utility>

#include "base/ascii.h"
#include "dbschema/cfdi_mensual.h"
#include "dbschema/dbschema.h"

namespace zurt {
namespace {

bool isLengthType(const std::string& type) { return type == "char" || type == "varchar"; }

Result<int64_t> parseInt(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return Fail("tipo de columna: '" + std::string(text) + "' no es un entero");
  return v;
}

std::string columnDefinition(const Column& column) {
  return QuoteIdent(column.Field) + " " + ColumnTypeText(column) + " " + column.Extra;
}

std::optional<size_t> columnExists(const std::string& name, const std::vector<LocalColumn>& columns) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].Field == name) return i;
  return std::nullopt;
}

std::optional<size_t> indexExists(const std::string& name, const std::vector<LocalIndex>& indexes) {
  for (size_t i = 0; i < indexes.size(); ++i)
    if (EqualFold(indexes[i].KeyName, name)) return i;
  return std::nullopt;
}

// The position of the Key_name column of a SHOW INDEX result, found by name
// so that servers that add or reorder columns are read alike.
std::optional<size_t> keyNameColumn(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualFold(names[i], "KEY_NAME")) return i;
  return std::nullopt;
}

}  // namespace

std::string ColumnTypeText(const Column& column) {
  if (isLengthType(column.Type)) return column.Type + "(" + std::to_string(column.Len) + ")";
  if (column.Type == "decimal")
    return column.Type + "(" + std::to_string(column.Len) + "," + std::to_string(column.Dec) + ")";
  return column.Type;
}

Error proccessColumnTypes(LocalColumn& column) {
  const std::string& full = column.Type;
  const size_t open = full.find('(');
  const size_t baseEnd = std::min(open, full.find(' '));
  const std::string base = full.substr(0, baseEnd);
  const bool sized = isLengthType(base) || base == "decimal";
  if (sized) {
    const size_t close = open == std::string::npos ? std::string::npos : full.find(')', open);
    if (close == std::string::npos) return Fail("tipo de columna sin longitud: '" + full + "'");
    const std::string_view args = std::string_view(full).substr(open + 1, close - open - 1);
    if (base == "decimal") {
      const size_t comma = args.find(',');
      auto len = parseInt(args.substr(0, comma));
      if (!len.ok()) return len.error();
      auto dec = parseInt(comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1));
      if (!dec.ok()) return dec.error();
      column.Length = *len;
      column.Decimal = *dec;
    } else {
      auto len = parseInt(args);
      if (!len.ok()) return len.error();
      column.Length = *len;
    }
  }
  column.Type = base;
  return {};
}

std::string CreateDatabaseSQL(const std::string& dbName) {
  return "CREATE DATABASE IF NOT EXISTS " + QuoteIdent(dbName) + ";";
}

Result<std::string> CreateTableSQL(const Table& table) {
  if (table.Columns.empty() && table.Indexes.empty())
    return Fail("La tabla '" + table.Name + "' no tiene columnas ni indices");
  std::string body;
  for (const Column& c : table.Columns) body += columnDefinition(c) + ",\n";
  for (const Index& ix : table.Indexes) {
    if (ix.Name == "primary") body += "PRIMARY KEY (" + ix.Flds + "),\n";
    else body += "INDEX " + QuoteIdent(ix.Name) + " (" + ix.Flds + "),\n";
  }
  body.resize(body.size() - 2);
  return "CREATE TABLE " + QuoteIdent(table.Name) + " (" + "\n" + body + "\n" + ") ENGINE=InnoDB DEFAULT CHARSET=utf8;";
}

std::string AddColumnSQL(const std::string& table, const Column& column) {
  return "ALTER TABLE " + QuoteIdent(table) + " ADD " + columnDefinition(column) + ";";
}

std::string ChangeColumnSQL(const std::string& table, const Column& column) {
  return "ALTER TABLE " + QuoteIdent(table) + " CHANGE COLUMN " + QuoteIdent(column.Field) + " " +
         columnDefinition(column) + ";";
}

std::string AddIndexSQL(const std::string& table, const Index& index) {
  if (index.Name == "primary") return "ALTER TABLE " + QuoteIdent(table) + " ADD PRIMARY KEY(" + index.Flds + ");";
  return "ALTER TABLE " + QuoteIdent(table) + " ADD KEY " + QuoteIdent(index.Name) + "(" + index.Flds + ");";
}

// ---- SchemaReconciler ----

Result<ExecResult> SchemaReconciler::exec(const std::string& sql, const SqlParams& params) {
  ++statements_;
  return db_->Exec(sql, params);
}

Error SchemaReconciler::openConnection(bool useDB) {
  OpenResult opened = OpenMYSQL(cred_.User, cred_.Pswd, cred_.Host, cred_.Port, useDB ? cred_.DBName : "");
  db_ = std::move(opened.db);
  if (!opened.err.ok()) return opened.err;
  if (!db_) return Fail("No fue posible abrir la conexion a MySQL");
  return {};
}

void SchemaReconciler::closeConnection() {
  if (db_) db_->Close();
}

Error SchemaReconciler::SetCredentials(const Credential& credential) {
  cred_ = credential;
  if (Error e = openConnection(false); !e.ok()) return e;
  return exec(CreateDatabaseSQL(cred_.DBName)).error();
}

Error SchemaReconciler::Exec(std::string_view schemaJSON) {
  if (Error e = openConnection(true); !e.ok()) return e;
  Result<DBSchema> schema = ParseSchema(schemaJSON);
  if (!schema.ok()) {
    closeConnection();
    return schema.error();
  }
  for (const Table& table : schema->Tables) {
    // Monthly CFDI tables live in the single table `cfdi` of the mirror.
    if (IsCfdiMensual(table.Name)) continue;
    Result<bool> exists = tableExists(table.Name);
    if (!exists.ok()) {
      closeConnection();
      return exists.error();
    }
    if (*exists) {
      // A failure here ends the work on this table only.
      (void)validateColumns(table);
      (void)validateIndexes(table);
    } else if (Error e = createTable(table); !e.ok()) {
      closeConnection();
      return e;
    }
  }
  closeConnection();
  return {};
}

Result<bool> SchemaReconciler::tableExists(const std::string& table) {
  ++statements_;
  auto rows = db_->Query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?;",
      {cred_.DBName, table});
  if (!rows.ok()) return rows.error();
  if (rows->empty() || rows->front().empty() || !rows->front()[0]) return false;
  auto n = parseInt(*rows->front()[0]);
  if (!n.ok()) return n.error();
  return *n > 0;
}

Error SchemaReconciler::createTable(const Table& table) {
  Result<std::string> sql = CreateTableSQL(table);
  if (!sql.ok()) return sql.error();
  return exec(*sql).error();
}

Error SchemaReconciler::validateColumns(const Table& table) {
  auto listed = getColumns(table.Name);
  if (!listed.ok()) return listed.error();
  for (const Column& column : table.Columns) {
    Error err;
    if (auto at = columnExists(column.Field, *listed)) err = updateColumnIfRequired(table.Name, (*listed)[*at], column);
    else err = createColumn(table.Name, column);
    if (!err.ok()) return err;
  }
  return {};
}

Result<std::vector<LocalColumn>> SchemaReconciler::getColumns(const std::string& table) {
  ++statements_;
  auto rows = db_->Query("SHOW COLUMNS FROM " + QuoteIdent(table) + ";");
  if (!rows.ok()) return rows.error();
  std::vector<LocalColumn> columns;
  for (const SqlRow& row : *rows) {
    if (row.size() < 6 || !row[0] || !row[1]) return Fail("Fila ilegible en las columnas de '" + table + "'");
    LocalColumn c{*row[0], *row[1], row[2].value_or(""), row[3].value_or(""), row[4], row[5].value_or("")};
    if (Error e = proccessColumnTypes(c); !e.ok()) return e;
    columns.push_back(std::move(c));
  }
  return columns;
}

// Decisions follow the document's type: only char, varchar and decimal are
// ever changed, and only to make them wider.
Error SchemaReconciler::updateColumnIfRequired(const std::string& table, const LocalColumn& local,
                                               const Column& column) {
  if (isLengthType(column.Type)) {
    if (column.Len > local.Length) return updateColumn(table, column);
    return {};
  }
  if (column.Type == "decimal") {
    Column widened = column;
    widened.Len = std::max(local.Length, column.Len);
    widened.Dec = std::max(local.Decimal, column.Dec);
    if (widened.Len > local.Length || widened.Dec > local.Decimal) return updateColumn(table, widened);
  }
  return {};
}

Error SchemaReconciler::createColumn(const std::string& table, const Column& column) {
  return exec(AddColumnSQL(table, column)).error();
}

Error SchemaReconciler::updateColumn(const std::string& table, const Column& column) {
  return exec(ChangeColumnSQL(table, column)).error();
}

Error SchemaReconciler::validateIndexes(const Table& table) {
  auto listed = getIndexes(table.Name);
  if (!listed.ok()) return listed.error();
  for (const Index& index : table.Indexes) {
    if (indexExists(index.Name, *listed)) continue;
    if (Error e = createIndex(table.Name, index); !e.ok()) return e;
  }
  return {};
}

Result<std::vector<LocalIndex>> SchemaReconciler::getIndexes(const std::string& table) {
  ++statements_;
  auto result = db_->QueryNamed("SHOW INDEX FROM " + QuoteIdent(cred_.DBName) + "." + QuoteIdent(table) + ";");
  if (!result.ok()) return result.error();
  const std::optional<size_t> at = keyNameColumn(result->columns);
  if (!at) return Fail("El listado de indices de '" + table + "' no trae Key_name");
  std::vector<LocalIndex> indexes;
  for (const SqlRow& row : result->rows) {
    if (*at >= row.size() || !row[*at]) return Fail("Fila de indices sin Key_name en '" + table + "'");
    indexes.push_back(LocalIndex{*row[*at]});
  }
  return indexes;
}

Error SchemaReconciler::createIndex(const std::string& table, const Index& index) {
  return exec(AddIndexSQL(table, index)).error();
}

LoadMapResult SchemaReconciler::LoadMap(const std::vector<std::string>& schemas) {
  LoadMapResult out;
  for (const std::string& doc : schemas) {
    Result<DBSchema> schema = ParseSchema(doc);
    if (!schema.ok()) {
      out.err = schema.error();
      return out;
    }
    // Later definitions, within a table record or across records and
    // documents, replace earlier ones; a table without columns gets no entry.
    for (const Table& table : schema->Tables)
      for (const Column& column : table.Columns) out.mapTables[table.Name][column.Field] = column;
  }
  return out;
}

}  // namespace zurt
