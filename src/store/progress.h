// The engine's progress in a location's database: the table
// `eventos_progreso`, one row per side (kParkedLocal, kParkedRemote), naming
// the last event for which each step is done, and one for sending
// (kProgressSent), whose `hecho` is the last queue row marked sent and
// `hecho_en` the Unix time it was marked, written by the mark itself
// (kMarkSentSql), so the two never disagree.
//
//   mysql       the event whose MySQL step (its actions, the derived events
//               it caused and this record) committed last, in one transaction
//   erp_inicio  remote: the event whose ERP call was about to be made
//   erp_fin     remote: the event whose ERP call returned success
//   hecho       the last event all of whose steps, plug-in hooks included, ran
//
// Events are taken in id order and a failing one is taken first again, so
// one id per step says where a restart takes up: an event whose id is the
// recorded `mysql` is not applied to MySQL again, one whose id is `erp_fin`
// is not handed to the ERP again, and `erp_inicio` differing from `erp_fin`
// at the event means the engine stopped during the ERP call (the outcome is
// unknown). Ids compare for equality, never order, so a queue whose ids
// start again cannot make an event look done.
//
// Writes go through the calling thread's open transaction when there is
// one (DB::Transaction), so a record commits with the work it records.
#pragma once

#include <cstdint>
#include <string>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

inline constexpr const char* kProgressSent = "sent";

struct Progress {
  int64_t MySQL = 0;
  int64_t ErpInicio = 0;
  int64_t ErpFin = 0;
  int64_t Hecho = 0;
  int64_t HechoEn = 0;  // Unix time of `hecho`; kept for the sent side only
  bool Found = false;   // the side has a row (a location that ran before)
};

// Creates the table when it is missing (adds `hecho_en` to one made by an
// older version) and the sent side's row when it is missing, from the last
// row the queue holds as sent: so a start must run it before the finished
// rows are deleted.
Error EnsureProgressTable(DB& db);

// Marks queue row `id` sent, records it as the sent side's `hecho` at Unix
// time `at`, and moves the own event's row of `eventos_propios` (when it is
// tracked) to sent with the cloud's id and the time in microseconds, in one
// statement. Parameters: at, cloud id (or NULL), microseconds, id. A row
// that is gone is not marked and not recorded; a missing progress row does
// not stop the mark.
inline constexpr const char* kMarkSentSql =
    "UPDATE `eventosv2` AS `e` LEFT JOIN `eventos_progreso` AS `p` ON `p`.`side` = 'sent' "
    "LEFT JOIN `eventos_propios` AS `o` ON `o`.`id` = `e`.`id` "
    "SET `e`.`sent` = '1', `p`.`hecho` = `e`.`id`, `p`.`hecho_en` = ?, "
    "`o`.`estado` = 2, `o`.`nube` = ?, `o`.`enviado` = ? WHERE `e`.`id` = ?;";

// The side's row; all zero and not Found when it has none.
Result<Progress> ReadProgress(DB& db, const std::string& side);

// Writes the side's steps (all but `hecho_en`), in one statement.
Error SaveProgress(DB& db, const std::string& side, const Progress& p);
// The same, and queue row `processedID` marked processed, in one statement
// (one round trip less per event). Only for a side whose row exists (read
// as Found, or written before); a queue row that is gone is not marked.
Error SaveProgressMarking(DB& db, const std::string& side, const Progress& p, int64_t processedID);

}  // namespace zurt
