/*
 * Turns event actions into parameterised statements, keeps the `eventosv2` queue and answers the
 * lookups that derived events need. ProcessAction has BuildActionStatement write the SQL and then
 * executes it on the pool itself, so that a failure can be logged with its statement and document.
 * The other statements go through query or run, which check for the pool and report failures. Rows
 * enter the queue through the inserts, are read in id order, get marked processed and sent, and
 * are deleted by DebugEvents once they carry both marks.
 */
#include "store/mysql.h"

#include <charconv>

#include "dbschema/cfdi_mensual.h"
#include "dbschema/system_tables.h"
#include "store/own_events.h"
#include "store/progress.h"
#include "utils/clock.h"
#include "utils/log.h"

namespace zurt {

namespace {

// An empty list with static lifetime, so the two accessors below can return a reference even when
// an action has no keys or fields section.
const std::vector<XmlAttr> kNoAttrs;

const std::vector<XmlAttr>& keyAttrs(const Action& a) { return a.Keys ? a.Keys->Attrs : kNoAttrs; }
const std::vector<XmlAttr>& fldAttrs(const Action& a) { return a.Flds ? a.Flds->Attrs : kNoAttrs; }

// Either half of the dbf key is enough to make a write an upsert.
bool hasDbfKey(const Action& a) { return a.Dbf && (!a.Dbf->AttrFld.empty() || !a.Dbf->AttrVal.empty()); }

void append(SqlParams& to, const SqlParams& from) { to.insert(to.end(), from.begin(), from.end()); }

Error noPool() { return Fail("sin conexion a mysql"); }

template <typename T>
bool parseNumber(const std::string& text, T& out) {
  // The whole text must be a number: "12" passes, while "12a" stops before its end and "" has no
  // digits, so both fail. `out` is to be used only after true.
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

// The first match ends the search even when its value is empty, so a caller can get an empty text
// that differs from nullopt.
std::optional<std::string> FindKeyInEvent(const EventXML& event, const std::string& name) {
  for (const Action& a : event.Actions)
    for (const XmlAttr& attr : keyAttrs(a))
      if (attr.local == name) return attr.value;
  return std::nullopt;
}

Result<ActionStatement> BuildActionStatement(Action& action, const MapTables* schema,
                                             const std::function<Result<bool>()>& ciaHasRows) {
  // The refusal comes before any SQL is built and before the count query a write on `cia` would
  // make.
  if (IsSystemTable(action.AttrTbl)) return CtlError(Fail(SystemTableRefused(action.AttrTbl)));
  // Renamed in the action itself and ahead of the schema lookup, so the lookup, the statement and
  // later users of the action all see `cfdi`.
  if (IsCfdiMensual(action.AttrTbl)) action.AttrTbl = "cfdi";
  const std::string& table = action.AttrTbl;

  // The same keys are written in two forms: comma-separated for SET and joined by AND for WHERE.
  // Keys a and b give `a`=?,`b`=? and `a`=? AND `b`=?, sharing one list of values in the same
  // order.
  std::string strKeys, strKeysAnd;
  SqlParams keyParams;
  for (const XmlAttr& k : keyAttrs(action)) {
    strKeys += QuoteIdent(k.local) + "=?,";
    strKeysAnd += QuoteIdent(k.local) + "=? AND ";
    keyParams.push_back(k.value);
  }
  if (!strKeys.empty()) {
    strKeys.pop_back();
    // Five characters are the trailing " AND "; the pop_back above removes the trailing comma.
    strKeysAnd.resize(strKeysAnd.size() - 5);
  }

  std::string strFlds;
  SqlParams fldParams;
  // Stays null when the schema does not have the table; the first field then fails the action,
  // while an action without fields is not checked.
  const std::map<std::string, Column>* columns = nullptr;
  if (schema) {
    auto t = schema->find(table);
    if (t != schema->end()) columns = &t->second;
  }
  for (const XmlAttr& f : fldAttrs(action)) {
    strFlds += QuoteIdent(f.local) + "=?,";
    if (schema) {
      // With no column map the iterator is only a placeholder; the test below looks at `columns`
      // first and so never compares it.
      auto c = columns ? columns->find(f.local) : std::map<std::string, Column>::const_iterator();
      if (!columns || c == columns->end())
        return CtlError(Fail("La columna '" + f.local + "' de la tabla '" + table + "' no esta en el esquema"));
      // MySQL does not take an empty text as a date in strict mode. The `continue` skips the
      // ordinary push, which keeps exactly one parameter for each placeholder.
      if (c->second.Type == "date" && f.value.empty()) {
        fldParams.push_back(std::nullopt);
        continue;
      }
    }
    fldParams.push_back(f.value);
  }
  if (!strFlds.empty()) strFlds.pop_back();

  const std::string& cmd = action.AttrCmd;
  ActionStatement st;
  // This test has to precede the one for a dbf key, or a `cia` action carrying such a key would
  // become an upsert instead of following the row count.
  if (cmd == "write" && table == "cia") {
    Result<bool> hasRows = ciaHasRows();
    if (!hasRows.ok()) return hasRows.error();
    st.query = (*hasRows ? "UPDATE " : "INSERT INTO ") + QuoteIdent(table) + " SET " + strFlds + ";";
    append(st.params, keyParams);
    append(st.params, fldParams);
  } else if (cmd == "write" && hasDbfKey(action)) {
    // Key numcli=7 with field nombre=Ana gives INSERT INTO the table SET `numcli`=?,`nombre`=? ON
    // DUPLICATE KEY UPDATE `nombre`=?; with the parameters 7, Ana, Ana. The fields are bound twice
    // because their placeholders appear twice.
    st.query = "INSERT INTO " + QuoteIdent(table) + " SET " + strKeys + "," + strFlds + " ON DUPLICATE KEY UPDATE " +
               strFlds + ";";
    append(st.params, keyParams);
    append(st.params, fldParams);
    append(st.params, fldParams);
  } else if (cmd == "write") {
    st.query = "INSERT INTO " + QuoteIdent(table) + " SET " + strFlds + ";";
    append(st.params, keyParams);
    append(st.params, fldParams);
  } else if (cmd == "modid") {
    // The fields are bound before the keys here, since SET stands before WHERE.
    st.query = "UPDATE " + QuoteIdent(table) + " SET " + strFlds + " WHERE " + strKeysAnd + ";";
    append(st.params, fldParams);
    append(st.params, keyParams);
  } else if (cmd == "delete") {
    // An action without keys leaves WHERE with nothing after it, which the server rejects as a
    // syntax error, so it does not turn into a delete of the whole table. The same holds for
    // modid.
    st.query = "DELETE FROM " + QuoteIdent(table) + " WHERE " + strKeysAnd + ";";
    append(st.params, keyParams);
    append(st.params, fldParams);
  } else {
    return Fail("El tipo de comando '" + cmd + "' No esta comtemplado");
  }
  return st;
}

Error mySql::ProcessAction(std::string_view eventxml, Action& action) {
  // Handed over as a callback so that the builder itself needs no connection and the count is made
  // only when the answer decides the statement.
  auto ciaHasRows = [this]() -> Result<bool> {
    Result<std::vector<SqlRow>> rows = query("SELECT COUNT(*) FROM cia", {});
    if (!rows.ok()) return rows.error();
    int64_t count = 0;
    // An unreadable count is an error and not zero, because zero would choose INSERT and could add
    // a second row to `cia`.
    if (rows->empty() || rows->front().empty() || !rows->front()[0] || !parseNumber(*rows->front()[0], count))
      return CtlError(Fail("no se pudo leer el conteo de la tabla cia"));
    return count != 0;
  };
  Result<ActionStatement> st =
      BuildActionStatement(action, CheckDataInSchema ? &TablesOf(MapTables) : nullptr, ciaHasRows);
  if (!st.ok()) return st.error();

  // The pool is checked after building, so an action that cannot be built reports its own error
  // even without a connection.
  if (!DB) return CtlError(noPool());
  Result<ExecResult> r = DB->Exec(st->query, st->params);
  if (!r.ok()) {
    // The failure is reported, and the statement with its parameters is recorded beside the whole
    // document; the generic run helper could not do that, as it does not know the document.
    Error err = CtlError(r.error());
    LogErrorQuery(err, eventxml, st->query, st->params, "mysql");
    return err;
  }
  // An upsert counts 1 for a row it inserted, 2 for one it changed.
  action.Inserted = st->query.starts_with("INSERT") && r->rowsAffected == 1;
  return Error();
}

// The action is const, so the monthly CFDI name is mapped in a local copy and the caller's action
// keeps its name.
Result<bool> mySql::RowExists(const Action& action) {
  const std::string table = IsCfdiMensual(action.AttrTbl) ? "cfdi" : action.AttrTbl;
  std::string where;
  SqlParams params;
  for (const XmlAttr& k : keyAttrs(action)) {
    where += (where.empty() ? " WHERE " : " AND ") + QuoteIdent(k.local) + " = ?";
    params.push_back(k.value);
  }
  // Without keys the query would match any row, which is a meaningful answer only for `cia`, so
  // other tables answer false without a query.
  if (where.empty() && table != "cia") return false;
  Result<std::vector<SqlRow>> rows =
      query("SELECT 1 FROM " + QuoteIdent(table) + where + " LIMIT 1 LOCK IN SHARE MODE;", params);
  if (!rows.ok()) return rows.error();
  return !rows->empty();
}

// The three names become quoted identifiers and only the value is a parameter. A NULL in the
// column also comes back as empty text.
Result<std::string> mySql::GetIDByValue(const std::string& fieldIdName, const std::string& tableName,
                                        const std::string& fieldName, const std::string& value) {
  return text("SELECT " + QuoteIdent(fieldIdName) + " FROM " + QuoteIdent(tableName) + " WHERE " +
                  QuoteIdent(fieldName) + " = ? LIMIT 1",
              value);
}

// --- plumbing ---

Result<std::vector<SqlRow>> mySql::query(const std::string& sql, const SqlParams& params) {
  if (!DB) return CtlError(noPool());
  Result<std::vector<SqlRow>> rows = DB->Query(sql, params);
  if (!rows.ok()) return CtlError(rows.error());
  return rows;
}

// Used for statements that return no rows; the result carries the affected rows and the last
// insert id.
Result<ExecResult> mySql::run(const std::string& sql, const SqlParams& params) {
  if (!DB) return CtlError(noPool());
  Result<ExecResult> r = DB->Exec(sql, params);
  if (!r.ok()) return CtlError(r.error());
  return r;
}

Error mySql::exec(const std::string& sql, const SqlParams& params) { return run(sql, params).error(); }

Error mySql::Transaction(const std::function<Error()>& body) {
  // With no pool there is nothing to begin or roll back.
  if (!DB) return body();
  return DB->Transaction(body);
}

// --- event store ---

Result<int64_t> mySql::insert(const std::string& sql, std::string_view xml) {
  // The new id comes from the result of this same statement, so inserts running on other
  // connections cannot be confused with it.
  Result<ExecResult> r = run(sql, {std::string(xml)});
  if (!r.ok()) return r.error();
  return static_cast<int64_t>(r->lastInsertId);
}

Result<int64_t> mySql::InsertEvent(std::string_view xml) {
  return insert("INSERT INTO `eventosv2` SET `xml` = ?;", xml);
}

Result<int64_t> mySql::InsertEventProcessed(std::string_view xml) {
  return insert("INSERT INTO `eventosv2` SET `xml` = ?, `processed` = 1", xml);
}

// Each statement passed here must select id, xml, processed and sent in that order, since the
// columns are read by position.
Result<std::vector<LocalEvent>> mySql::getEvents(const std::string& sql, const SqlParams& params) {
  Result<std::vector<SqlRow>> rows = query(sql, params);
  if (!rows.ok()) return rows.error();
  std::vector<LocalEvent> events;
  events.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    LocalEvent ev;
    bool ok = row.size() == 4 && row[0] && row[1] && row[2] && row[3] && parseNumber(*row[0], ev.ID) &&
              parseNumber(*row[2], ev.MYSQLProc) && parseNumber(*row[3], ev.SYNCSent);
    // One unreadable row fails the whole batch, so no event is silently passed over while later
    // ones go ahead.
    if (!ok) return CtlError(Fail("no se pudo leer una fila de eventosv2"));
    ev.XML = std::move(*row[1]);
    events.push_back(std::move(ev));
  }
  return events;
}

// The batch reads name the four columns: the queue also holds each posted
// event's token (store/event_intake.h), which no reader needs.
Result<std::vector<LocalEvent>> mySql::GetNotProcessedEvents() {
  // A row leaves this batch only once its `processed` changes; a caller that marks nothing reads
  // the same rows again.
  return getEvents(
      "SELECT `id`, `xml`, `processed`, `sent` FROM `eventosv2` "
      "WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 100;",
      {});
}

// The bound is strict: with 12 as the lowest unprocessed id, only rows up to 11 are returned,
// which keeps an event from being sent ahead of an unprocessed one before it. A bound of 0 would
// match no positive id, so when GetLastEventIDFail answers 0 the read without a bound,
// GetAllNotSentEvents, is the one that finds rows.
Result<std::vector<LocalEvent>> mySql::GetNotSentEventsBeforeFail(int64_t lastFailID, size_t limit) {
  return getEvents(
      "SELECT `id`, `xml`, `processed`, `sent` FROM `eventosv2` "
      "WHERE `sent` = '0' AND `id` < ? ORDER BY `id` ASC LIMIT " +
          std::to_string(limit) + ";",
      {std::to_string(lastFailID)});
}

Result<std::vector<LocalEvent>> mySql::GetAllNotSentEvents(size_t limit) {
  return getEvents(
      "SELECT `id`, `xml`, `processed`, `sent` FROM `eventosv2` "
      "WHERE `sent` = '0' ORDER BY `id` ASC LIMIT " +
          std::to_string(limit) + ";",
      {});
}

Result<int64_t> mySql::GetLastEventIDFail() {
  Result<std::vector<SqlRow>> rows =
      query("SELECT `id` FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 1;", {});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return int64_t{0};
  int64_t id = 0;
  const SqlRow& row = rows->front();
  if (row.empty() || !row[0] || !parseNumber(*row[0], id)) return CtlError(Fail("no se pudo leer el id de eventosv2"));
  return id;
}

// The `sent` test is part of the DELETE, so there is no gap between checking and removing. A row
// that is gone or already sent is left alone without an error.
Error mySql::DropUnsentEvent(int64_t id) {
  return exec("DELETE FROM `eventosv2` WHERE `id` = ? AND `sent` = 0;", {std::to_string(id)});
}

// Repeating the mark changes nothing, and an id that does not exist is not an error.
Error mySql::MarkEventAsProcessed(int64_t id) {
  return exec("UPDATE `eventosv2` SET `processed` = '1' WHERE `id` = ?;", {std::to_string(id)});
}

// The parameters follow the placeholders of kMarkSentSql: the time in seconds, the cloud's id or
// NULL, the time in microseconds, and the row's id. A change to that statement has to keep this
// order or change it here too.
Error mySql::MarkEventAsSent(int64_t id, std::optional<int64_t> cloud) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const SqlParam nube = cloud ? SqlParam(std::to_string(*cloud)) : SqlParam(std::nullopt);
  return exec(kMarkSentSql, {std::to_string(now), nube, std::to_string(NowMicros()), std::to_string(id)});
}

// Both marks are required, because a row that was applied but not sent is still needed by the
// sending side.
Result<uint64_t> mySql::DebugEvents() {
  // Own events a remote event may still meet keep their documents.
  Result<ExecResult> r =
      run("DELETE FROM `eventosv2` WHERE `processed` = '1' AND sent = '1'"
          " AND `id` NOT IN (SELECT `id` FROM `eventos_propios`)",
          {});
  if (!r.ok()) return r.error();
  return r->rowsAffected;
}

Error mySql::OptimizeTableEvents() { return exec("OPTIMIZE TABLE eventosv2", {}); }

// Asks information_schema first, so the table is altered only when its character set differs. Type
// and nullability are read along with it because MODIFY replaces the whole column definition:
// leaving out NOT NULL would make the column nullable. A longtext column with IS_NULLABLE NO
// becomes longtext CHARACTER SET utf8mb4 NOT NULL.
Error mySql::EnsureQueueUtf8mb4() {
  Result<std::vector<SqlRow>> rows = query(
      "SELECT `CHARACTER_SET_NAME`, `COLUMN_TYPE`, `IS_NULLABLE` FROM `information_schema`.`COLUMNS` "
      "WHERE `TABLE_SCHEMA` = DATABASE() AND `TABLE_NAME` = 'eventosv2' AND `COLUMN_NAME` = 'xml';",
      {});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return Error();  // no queue yet: the schema makes it
  const SqlRow& column = rows->front();
  // The character set may be NULL here, which leads on to the ALTER; the other two values are
  // needed to write it.
  if (column.size() != 3 || !column[1] || !column[2])
    return CtlError(Fail("no se pudo leer la columna xml de eventosv2"));
  if (column[0] && *column[0] == "utf8mb4") return Error();
  // The type comes from the server itself (longtext, text...), never from a document.
  return exec("ALTER TABLE `eventosv2` MODIFY `xml` " + *column[1] + " CHARACTER SET utf8mb4 " +
                  (*column[2] == "NO" ? "NOT NULL" : "NULL") + ";",
              {});
}

// --- queries of the derived events ---

Result<bool> mySql::exists(const std::string& sql, const std::string& key) {
  Result<std::vector<SqlRow>> rows = query(sql, {key});
  if (!rows.ok()) return rows.error();
  std::string count = rows->empty() || rows->front().empty() || !rows->front()[0] ? "" : *rows->front()[0];
  // The count is read as a truth value: a key that occurs twice in its
  // master table is a damaged mirror, not an existing customer.
  if (count == "0") return false;
  // Any other text, such as "2" or the empty text of a missing value, falls through to the error
  // below.
  if (count == "1") return true;
  return Fail("no se pudo leer el conteo '" + count + "' como valor de verdad");
}

// No row at all gives 0, but a NULL or unreadable total is an error. The queries passed here wrap
// SUM in IFNULL, so a key without rows still totals 0.
Result<double> mySql::sum(const std::string& sql, const std::string& key) {
  Result<std::vector<SqlRow>> rows = query(sql, {key});
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return 0.0;
  const SqlRow& row = rows->front();
  double value = 0;
  if (row.empty() || !row[0] || !parseNumber(*row[0], value))
    return Fail("no se pudo leer el total '" + (row.empty() || !row[0] ? std::string("NULL") : *row[0]) + "'");
  return value;
}

// No row, a NULL and an empty value all come back as empty text; callers cannot tell them apart.
Result<std::string> mySql::text(const std::string& sql, const std::string& key) {
  Result<std::vector<SqlRow>> rows = query(sql, {key});
  if (!rows.ok()) return rows.error();
  if (rows->empty() || rows->front().empty() || !rows->front()[0]) return std::string();
  return *rows->front()[0];
}

Result<bool> mySql::ExisteCliente(const std::string& numcli) {
  return exists("SELECT COUNT(*)\n\t\tFROM clientes\n\t\tWHERE numcli=?", numcli);
}

// Each row counts as `importe`, multiplied by `tc` unless `divisa` is P, and is added when `ca` is
// 0 and subtracted otherwise. A P row of 100 with ca 0 and another currency's row of 10 at tc 20
// with ca 1 give 100 - 200 = -100.
Result<double> mySql::CalcularSaldoCliente(const std::string& numcli) {
  return sum(
      "SELECT IFNULL(SUM(importe * IF(divisa='P',1,tc) * IF(ca='0',1,-1)), 0) AS saldomn\n\t\t"
      "FROM cxc\n\t\tWHERE numcli=?",
      numcli);
}

Result<std::string> mySql::GetNumcliByKeycxc(const std::string& keycxc) {
  return text("SELECT numcli\n\t\tFROM cxc\n\t\tWHERE keycxc=?", keycxc);
}

Result<bool> mySql::ExisteProveedor(const std::string& numprov) {
  return exists("SELECT COUNT(*)\n\t\tFROM provedor\n\t\tWHERE numprov=?", numprov);
}

// The same arithmetic as CalcularSaldoCliente, over `cxp` and by supplier.
Result<double> mySql::CalcularSaldoProveedor(const std::string& numprov) {
  return sum(
      "SELECT IFNULL(SUM(importe * IF(divisa='P',1,tc) * IF(ca='0',1,-1)), 0) AS cxpsaldo\n\t\t"
      "FROM cxp\n\t\tWHERE numprov=?",
      numprov);
}

Result<std::string> mySql::GetNumprovByKeyCxp(const std::string& keycxp) {
  return text("SELECT numprov\n\t\tFROM cxp\n\t\tWHERE keycxp=?", keycxp);
}

// Adds `existencia` over the article's rows in `multialm`: rows of 3 and 5 give 8.
Result<double> mySql::CalcularExistenciaGlobal(const std::string& numart) {
  return sum("SELECT IFNULL(SUM(existencia),0)existencia\n\t\tFROM multialm WHERE numart=?", numart);
}

// Deletes every row of the kit; a kit with no rows is not an error.
Error mySql::DelNumartkit(const std::string& numartkit) {
  return exec("DELETE FROM kits WHERE numartkit=?", {numartkit});
}

// An event without the key is answered without a query. Otherwise the key's value is looked up in
// `cxc`, so the result depends on that row being in the mirror at the time of the call.
Result<std::string> mySql::findNumcliByKeyCxcInEvent(const EventXML& event) {
  std::optional<std::string> keycxc = FindKeyInEvent(event, "keycxc");
  if (!keycxc) return std::string();
  return GetNumcliByKeycxc(*keycxc);
}

Result<std::string> mySql::findNumprovByKeyCxpInEvent(const EventXML& event) {
  std::optional<std::string> keycxp = FindKeyInEvent(event, "keycxp");
  if (!keycxp) return std::string();
  return GetNumprovByKeyCxp(*keycxp);
}

}  // namespace zurt
