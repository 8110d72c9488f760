/*
 * Records and checks the installation that owns a database. ClaimDatabase works through a handle
 * on the database itself and may write; DatabaseOwner and OtherOwner only read, through a handle
 * on the server, and so name the database in the query.
 */
#include "store/database_owner.h"

#include "utils/clock.h"

namespace zurt {
namespace {

// `slot` is the primary key and is always written as 1, which keeps the table to one owner.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `eventos_instalacion` ("
    " `slot` TINYINT NOT NULL,"
    " `instalacion` VARCHAR(64) NOT NULL,"
    " `desde` VARCHAR(40) NOT NULL,"
    " PRIMARY KEY (`slot`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;";

// The first row's first column, nullopt when there is no row.
Result<std::optional<std::string>> firstValue(Result<std::vector<SqlRow>> rows) {
  if (!rows.ok()) return CtlError(rows.error());
  // No row and a NULL value both read as no owner.
  if (rows->empty() || rows->front().empty() || !rows->front()[0]) return std::optional<std::string>();
  return std::optional<std::string>(*rows->front()[0]);
}

}  // namespace

Result<DatabaseOwnerRecord> ClaimDatabase(DB& db, const std::string& dbname, const std::string& installation) {
  if (Result<ExecResult> made = db.Exec(kCreateTable); !made.ok()) return CtlError(made.error());
  // With slot 1 taken, IGNORE skips the insert without an error, so the first owner and its
  // `desde` stay. Success here therefore does not mean that the claim was won.
  Result<ExecResult> claimed =
      db.Exec("INSERT IGNORE INTO `eventos_instalacion` (`slot`, `instalacion`, `desde`) VALUES (1, ?, ?);",
              {installation, NowRFC3339()});
  if (!claimed.ok()) return CtlError(claimed.error());
  // Reading the row back tells who won, and gives a later start the original `desde` instead of
  // the time just offered.
  Result<std::vector<SqlRow>> rows =
      db.Query("SELECT `instalacion`, `desde` FROM `eventos_instalacion` WHERE `slot` = 1;");
  if (!rows.ok()) return CtlError(rows.error());
  if (rows->empty() || rows->front().size() < 2 || !rows->front()[0] || !rows->front()[1]) {
    return CtlError(Fail("la base de datos " + dbname + " no registro a su instalacion"));
  }
  DatabaseOwnerRecord owner{*rows->front()[0], *rows->front()[1]};
  if (owner.Installation != installation) {
    return CtlError(
        Fail(ForeignDatabaseText(dbname, owner.Installation, installation) + ": la ubicacion no se inicia"));
  }
  return owner;
}

std::string ForeignDatabaseText(const std::string& dbname, const std::string& owner, const std::string& installation) {
  return "La base de datos " + dbname + " pertenece a la instalacion " + owner + "; esta instalacion es " +
         installation;
}

// The catalogue is asked first because selecting from a missing table would be an error; a missing
// database has no row there either.
Result<std::optional<std::string>> DatabaseOwner(DB& server, const std::string& dbname) {
  Result<std::optional<std::string>> table = firstValue(server.Query(
      "SELECT `TABLE_NAME` FROM `information_schema`.`TABLES` WHERE `TABLE_SCHEMA` = ? AND `TABLE_NAME` = ?;",
      {dbname, std::string(kOwnerTable)}));
  if (!table.ok() || !*table) return table;
  return firstValue(
      server.Query("SELECT `instalacion` FROM " + QuoteIdent(dbname) + ".`eventos_instalacion` WHERE `slot` = 1;"));
}

Result<std::optional<std::string>> OtherOwner(DB& server, const std::string& dbname, const std::string& installation) {
  Result<std::optional<std::string>> owner = DatabaseOwner(server, dbname);
  // Owned by "A": asking as "A" gives nullopt, asking as "B" gives "A". A failed read is passed
  // on, so callers must check ok() before taking nullopt as free.
  if (owner.ok() && *owner && **owner == installation) return std::optional<std::string>();
  return owner;
}

}  // namespace zurt
