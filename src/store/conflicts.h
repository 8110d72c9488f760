// The conflicts a location met: the table `eventos_conflictos`, one row per
// remote change that met an own change of the same row (a common column, or
// a delete on either side) that the cloud had not yet placed behind it.
//
//   cuando          UTC, when the remote event was applied
//   tabla, clave    the row: its table and key attributes ("numcli=123")
//   columnas        the common columns, or "(fila)" when one side deletes
//   remoto_nube     the remote event's cloud id
//   remoto_valores  its values of those columns, JSON ({} for a delete)
//   propio_id       the own event's queue id
//   propio_nube     its cloud id; NULL when not sent or answered without one
//   propio_valores  its values, as above
//   orden           "nube" (both ids known), "sin enviar" or "orden desconocido"
//   gano            "propio" or "remoto": whose values the row keeps
//
// Written in the remote event's transaction, so a conflict is recorded
// exactly when its outcome is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct ConflictRecord {
  std::string When;  // "YYYY-MM-DD HH:MM:SS" UTC; set by the database on insert
  std::string Table, Key, Columns;
  int64_t RemoteCloud = 0;
  std::string RemoteValues;
  int64_t OwnID = 0;
  std::optional<int64_t> OwnCloud;
  std::string OwnValues;
  std::string Order;
  std::string Winner;
};

Error EnsureConflictsTable(DB& db);
Error RecordConflicts(DB& db, const std::vector<ConflictRecord>& conflicts);
// Newest first; `since` ("YYYY-MM-DD" or a datetime, UTC) limits them when not empty.
Result<std::vector<ConflictRecord>> ListConflicts(DB& db, const std::string& since);
// How many were recorded in the last 24 hours.
Result<int64_t> CountRecentConflicts(DB& db);
// How many were ever recorded (the counter of the metrics).
Result<int64_t> CountConflicts(DB& db);

}  // namespace zurt
