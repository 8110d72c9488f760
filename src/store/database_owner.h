// Which installation owns a location's database: the one-row table
// `eventos_instalacion` (installation id, and when it claimed the database).
//
// Two installations on one MySQL server that configured the same location
// name would both work one queue, and every event would be applied and sent
// twice. So a location's first start records its installation as the owner,
// and every later start, by any installation, checks it. A database made by
// an older version has no owner yet and is claimed by the first start that
// finds it. Claiming is one INSERT on a fixed key, so of two installations
// starting at once exactly one becomes the owner.
#pragma once

#include <optional>
#include <string>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

inline constexpr const char* kOwnerTable = "eventos_instalacion";

// The owner record: the installation, and when it claimed the database
// (RFC 3339). Together they tell this database apart from any other, also
// from one made again under the same name by the same installation.
struct DatabaseOwnerRecord {
  std::string Installation;
  std::string Since;
};

// Records `installation` as the owner of the database behind `db` (named
// `dbname` in messages) when it has none, then checks the owner and returns
// its record as the database holds it. Fails when another installation owns
// it, with a message that names both; database failures are reported with
// CtlError and returned.
Result<DatabaseOwnerRecord> ClaimDatabase(DB& db, const std::string& dbname, const std::string& installation);

// "La base de datos DBNAME pertenece a la instalacion OWNER; esta instalacion
// es INSTALLATION": what the error log says of a refused database, at
// registration and (with ": la ubicacion no se inicia") at start-up.
std::string ForeignDatabaseText(const std::string& dbname, const std::string& owner, const std::string& installation);

// The owner recorded in database `dbname`, read through `server`, a handle
// on the same server with no default database; nullopt when there is no
// such database or it has no owner yet. Changes nothing.
Result<std::optional<std::string>> DatabaseOwner(DB& server, const std::string& dbname);

// The owner of database `dbname` when it is an installation other than
// `installation`; nullopt when it is this one, or nobody (yet). Changes
// nothing, so a database that belongs to nobody stays unclaimed.
Result<std::optional<std::string>> OtherOwner(DB& server, const std::string& dbname, const std::string& installation);

}  // namespace zurt
