// A column added to one of the program's own tables made by an older
// version. The catalogue is asked first, so a start whose table is current
// runs no DDL (which would wait for every open transaction on the table).
#pragma once

#include <string>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

// Adds `column` with `definition` (e.g. "BIGINT NOT NULL DEFAULT 0") to
// `table` of the current database when it lacks it.
Error AddColumnIfMissing(DB& db, const std::string& table, const std::string& column, const std::string& definition);

}  // namespace zurt
