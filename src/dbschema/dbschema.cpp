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
#include "dbschema/own_tables.h"
#include "dbschema/schema_check.h"

namespace zurt {
namespace {

// These types carry one length. ColumnTypeText writes it, proccessColumnTypes demands it and
// updateColumnIfRequired compares it, so a type added here changes all three.
bool isLengthType(const std::string& type) { return type == "char" || type == "varchar"; }

Result<int64_t> parseInt(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be digits, with an optional minus: "10,2" stops at the comma and is
  // refused, as is an empty text.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return Fail("tipo de columna: '" + std::string(text) + "' no es un entero");
  return v;
}

// Shared by CREATE, ADD and CHANGE. Only the name is quoted; the type and Extra enter the
// statement as they stand.
std::string columnDefinition(const Column& column) {
  return QuoteIdent(column.Field) + " " + ColumnTypeText(column) + " " + column.Extra;
}

// Returns the position, not just a yes, because validateColumns goes on to compare the lengths
// found there.
std::optional<size_t> columnExists(const std::string& name, const std::vector<LocalColumn>& columns) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].Field == name) return i;
  return std::nullopt;
}

// Case is ignored because MySQL lists the primary key as PRIMARY while the documents call it
// primary; an exact match would try to add it again on every run.
std::optional<size_t> indexExists(const std::string& name, const std::vector<LocalIndex>& indexes) {
  for (size_t i = 0; i < indexes.size(); ++i)
    if (EqualFold(indexes[i].KeyName, name)) return i;
  return std::nullopt;
}

// The prefix covers the whole family, such as utf8mb4_general_ci; utf8_general_ci and the utf8mb3
// names do not match.
bool isUtf8mb4(std::string_view collation) { return collation.starts_with("utf8mb4"); }

// The column names of a checked index list (`a`,`b`).
std::vector<std::string> indexColumns(const std::string& canonical) {
  std::vector<std::string> names;
  // Relies on the checked form: quoted names, single commas, no blanks. For two one-letter names,
  // the first comma is at 3, so the name is 3 - 0 - 2 = 1 character from position 1; from then
  // becomes 4 and the second name is read at 5.
  for (size_t from = 0; from < canonical.size();) {
    const size_t comma = std::min(canonical.find(',', from), canonical.size());
    names.push_back(canonical.substr(from + 1, comma - from - 2));
    from = comma + 1;
  }
  return names;
}

// A new table's indexes over columns it does not have would make CREATE
// TABLE fail and stop the whole start: such an index is left out.
Table creatable(const Table& table, std::vector<std::string>& refusals) {
  // Starts with all the columns and no indexes; the loop adds back those whose columns exist.
  Table out{table.Name, table.Columns, {}};
  for (const Index& ix : table.Indexes) {
    std::string missing;
    for (const std::string& name : indexColumns(ix.Flds)) {
      // Compared without case, as MySQL compares column names.
      bool found = false;
      for (const Column& c : table.Columns) found = found || EqualFold(c.Field, name);
      if (!found && missing.empty()) missing = name;
    }
    if (missing.empty()) {
      out.Indexes.push_back(ix);
      continue;
    }
    // Only the first missing column is named. The text is collected rather than reported, which
    // leaves the reporting to reconcile.
    refusals.push_back("Esquema: tabla '" + table.Name + "', indice '" + ix.Name + "': nombra la columna '" + missing +
                       "', que la tabla no tiene; se omite el indice");
  }
  return out;
}

// The position of the Key_name column of a SHOW INDEX result, found by name
// so that servers that add or reorder columns are read alike.
std::optional<size_t> keyNameColumn(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualFold(names[i], "KEY_NAME")) return i;
  return std::nullopt;
}

}  // namespace

// A decimal with Len 10 and Dec 2 gives decimal(10,2); for a type without a length, such as int,
// Len and Dec are ignored.
std::string ColumnTypeText(const Column& column) {
  if (isLengthType(column.Type)) return column.Type + "(" + std::to_string(column.Len) + ")";
  if (column.Type == "decimal")
    return column.Type + "(" + std::to_string(column.Len) + "," + std::to_string(column.Dec) + ")";
  return column.Type;
}

// Splits the type text MySQL lists into its base name and numbers: "decimal(10,2) unsigned" leaves
// decimal, 10 and 2, and "int(10) unsigned" leaves just int, its 10 dropped. Type keeps its full
// text if the call fails.
Error proccessColumnTypes(LocalColumn& column) {
  const std::string& full = column.Type;
  const size_t open = full.find('(');
  // npos is the largest size_t, so the minimum is right even when the parenthesis, the blank or
  // both are absent.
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
      // Without a comma an empty text goes to parseInt, which turns it into an error.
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
  // Must come last: full is a reference to this same string, and args is a view into it.
  column.Type = base;
  return {};
}

// On a database that already exists the statement changes nothing, its character set included.
std::string CreateDatabaseSQL(const std::string& dbName) {
  return "CREATE DATABASE IF NOT EXISTS " + QuoteIdent(dbName) + " CHARACTER SET utf8mb4;";
}

Result<std::string> CreateTableSQL(const Table& table) {
  // Also guarantees that body has at least one line, which the trimming of its last two characters
  // below depends on.
  if (table.Columns.empty() && table.Indexes.empty())
    return Fail("La tabla '" + table.Name + "' no tiene columnas ni indices");
  std::string body;
  for (const Column& c : table.Columns) body += columnDefinition(c) + ",\n";
  for (const Index& ix : table.Indexes) {
    // A primary key takes no name of its own in MySQL, so it has its own syntax; the name must be
    // exactly "primary" in lower case to get it.
    if (ix.Name == "primary") body += "PRIMARY KEY (" + ix.Flds + "),\n";
    else body += "INDEX " + QuoteIdent(ix.Name) + " (" + ix.Flds + "),\n";
  }
  // Removes the comma and line break after the last definition, which MySQL would reject.
  body.resize(body.size() - 2);
  return "CREATE TABLE " + QuoteIdent(table.Name) + " (" + "\n" + body + "\n" +
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";
}

std::string AddColumnSQL(const std::string& table, const Column& column) {
  return "ALTER TABLE " + QuoteIdent(table) + " ADD " + columnDefinition(column) + ";";
}

// CHANGE COLUMN takes the old name and then a full definition, so the name appears twice. The
// definition includes Extra because MySQL drops attributes that are not restated.
std::string ChangeColumnSQL(const std::string& table, const Column& column) {
  return "ALTER TABLE " + QuoteIdent(table) + " CHANGE COLUMN " + QuoteIdent(column.Field) + " " +
         columnDefinition(column) + ";";
}

std::string AddIndexSQL(const std::string& table, const Index& index) {
  if (index.Name == "primary") return "ALTER TABLE " + QuoteIdent(table) + " ADD PRIMARY KEY(" + index.Flds + ");";
  return "ALTER TABLE " + QuoteIdent(table) + " ADD KEY " + QuoteIdent(index.Name) + "(" + index.Flds + ");";
}

// Changes the table's default and rewrites its existing character columns; altering the default
// alone would leave those columns as they were.
std::string ConvertToUtf8mb4SQL(const std::string& table) {
  return "ALTER TABLE " + QuoteIdent(table) + " CONVERT TO CHARACTER SET utf8mb4;";
}

// ---- SchemaReconciler ----

Result<ExecResult> SchemaReconciler::exec(const std::string& sql, const SqlParams& params) {
  // Counted before running, so failed statements count too. The methods that query instead of
  // executing add to the counter themselves.
  ++statements_;
  return db_->Exec(sql, params);
}

// Without useDB no database is selected, which SetCredentials needs because the database may not
// exist yet. The new handle replaces db_ before the error is looked at, so after a failure the old
// connection is no longer held.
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

// Has to succeed before Exec or ExecOwnTables: both connect with cred_ and select the database
// created here.
Error SchemaReconciler::SetCredentials(const Credential& credential) {
  cred_ = credential;
  if (Error e = openConnection(false); !e.ok()) return e;
  return exec(CreateDatabaseSQL(cred_.DBName)).error();
}

// A document that cannot be parsed stops everything; parts refused by CheckSchema are only
// reported, and what remains is reconciled.
Error SchemaReconciler::Exec(std::string_view schemaJSON) {
  Result<DBSchema> schema = ParseSchema(schemaJSON);
  if (!schema.ok()) return schema.error();
  CheckedSchema checked = CheckSchema(*schema);
  for (const std::string& refusal : checked.refusals) ReportError(Fail(refusal));
  return reconcile(checked.schema);
}

// The built-in tables go straight to reconcile, without the CheckSchema pass that documents get.
Error SchemaReconciler::ExecOwnTables() { return reconcile(OwnTables()); }

// Opens its own connection and closes it on every way out after that. A failed existence check or
// CREATE TABLE ends the run, and the tables after it are not visited; tables already handled keep
// their changes.
Error SchemaReconciler::reconcile(const DBSchema& schema) {
  if (Error e = openConnection(true); !e.ok()) return e;
  for (const Table& table : schema.Tables) {
    // Monthly CFDI tables live in the single table `cfdi` of the mirror.
    if (IsCfdiMensual(table.Name)) continue;
    Result<std::optional<std::string>> collation = tableExists(table.Name);
    if (!collation.ok()) {
      closeConnection();
      return collation.error();
    }
    // An empty optional means there is no table; an empty string is a table without a collation
    // and still comes in here. Columns go before indexes because a new index may name a column
    // that was just added.
    if (*collation) {
      // A failure here ends the work on this table only.
      (void)validateColumns(table, **collation);
      (void)validateIndexes(table);
      continue;
    }
    if (table.Columns.empty()) {
      // Nothing to create (its columns were refused, or it never had any).
      ReportError(Fail("Esquema: tabla '" + table.Name + "': no tiene columnas que crear; se omite la tabla"));
      continue;
    }
    std::vector<std::string> refusals;
    const Table made = creatable(table, refusals);
    for (const std::string& refusal : refusals) ReportError(Fail(refusal));
    if (Error e = createTable(made); !e.ok()) {
      closeConnection();
      return e;
    }
  }
  closeConnection();
  return {};
}

// Tells three cases apart: an error, no such table, and a table with its collation.
Result<std::optional<std::string>> SchemaReconciler::tableExists(const std::string& table) {
  ++statements_;
  auto rows = db_->Query(
      "SELECT IFNULL(TABLE_COLLATION, '') FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?;",
      {cred_.DBName, table});
  if (!rows.ok()) return rows.error();
  if (rows->empty() || rows->front().empty()) return std::optional<std::string>();
  return std::optional<std::string>(rows->front()[0].value_or(""));
}

Error SchemaReconciler::createTable(const Table& table) {
  Result<std::string> sql = CreateTableSQL(table);
  if (!sql.ok()) return sql.error();
  return exec(*sql).error();
}

// Adds missing columns and widens short ones. Columns that the document does not name are left
// alone, and the first failing column ends the loop for this table.
Error SchemaReconciler::validateColumns(const Table& table, const std::string& tableCollation) {
  auto listed = getColumns(table.Name);
  if (!listed.ok()) return listed.error();
  // Tables made before the mirror was utf8mb4 are converted once; a table
  // that cannot be (a row too wide, say) keeps working for what fits.
  bool convert = !tableCollation.empty() && !isUtf8mb4(tableCollation);
  // The table's default says nothing about older columns, so each one is checked too; columns
  // without a collation, such as numbers, do not count.
  for (const LocalColumn& c : *listed) convert = convert || (c.Collation && !isUtf8mb4(*c.Collation));
  if (convert) {
    if (auto done = exec(ConvertToUtf8mb4SQL(table.Name)); !done.ok()) {
      ReportError(
          Fail("Esquema: tabla '" + table.Name + "': no se pudo convertir a utf8mb4: " + done.error().message()));
    }
  }
  // Works from the listing taken before the conversion; the columns are not read again.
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
  // FULL adds each column's collation (third), for the utf8mb4 conversion.
  auto rows = db_->Query("SHOW FULL COLUMNS FROM " + QuoteIdent(table) + ";");
  if (!rows.ok()) return rows.error();
  std::vector<LocalColumn> columns;
  for (const SqlRow& row : *rows) {
    // The positions follow SHOW FULL COLUMNS: Field, Type, Collation, Null, Key, Default, Extra. A
    // row without a name or type fails the whole listing.
    if (row.size() < 7 || !row[0] || !row[1]) return Fail("Fila ilegible en las columnas de '" + table + "'");
    // The default, row[5], is passed on as an optional so that NULL stays distinct from an empty
    // text. The numbers start at 0 and are filled in by proccessColumnTypes, when the type has
    // them.
    LocalColumn c{*row[0], *row[1], row[3].value_or(""), row[4].value_or(""), row[5], row[6].value_or(""), 0,
                  0,       row[2]};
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
    // A document asking for varchar(80) leaves a local varchar(100) as it is and widens a
    // varchar(50).
    if (column.Len > local.Length) return updateColumn(table, column);
    return {};
  }
  if (column.Type == "decimal") {
    // Takes the larger of each number, so neither shrinks: a local decimal(12,2) and a document's
    // decimal(14,1) give decimal(14,2). If both local numbers are already enough, no statement is
    // sent.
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

// Indexes are matched by name alone, so one that exists over other columns is left as it is. The
// first failure ends the loop.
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
  // SHOW INDEX gives one row per indexed column, so an index over two columns is listed twice;
  // that does no harm to a search by name.
  for (const SqlRow& row : result->rows) {
    if (*at >= row.size() || !row[*at]) return Fail("Fila de indices sin Key_name en '" + table + "'");
    indexes.push_back(LocalIndex{*row[*at]});
  }
  return indexes;
}

Error SchemaReconciler::createIndex(const std::string& table, const Index& index) {
  return exec(AddIndexSQL(table, index)).error();
}

// Works on the documents alone, without the database. If one cannot be parsed, the result carries
// the error together with the entries from the documents before it.
LoadMapResult SchemaReconciler::LoadMap(const std::vector<std::string>& schemas) {
  LoadMapResult out;
  for (const std::string& doc : schemas) {
    Result<DBSchema> parsed = ParseSchema(doc);
    if (!parsed.ok()) {
      out.err = parsed.error();
      return out;
    }
    // Refused parts are left out of the maps without a report, unlike in Exec.
    const CheckedSchema schema = CheckSchema(*parsed);
    // Later definitions, within a table record or across records and
    // documents, replace earlier ones; a table without columns gets no entry.
    for (const Table& table : schema.schema.Tables)
      for (const Column& column : table.Columns) out.mapTables[table.Name][column.Field] = column;
  }
  return out;
}

}  // namespace zurt
