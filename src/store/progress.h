// The engine's progress in a location's database: the table
// `eventos_progreso`, one row per side (kParkedLocal, kParkedRemote), naming
// the last event for which each step is done.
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

struct Progress {
  int64_t MySQL = 0;
  int64_t ErpInicio = 0;
  int64_t ErpFin = 0;
  int64_t Hecho = 0;
  bool Found = false;  // the side has a row (a location that ran before)
};

// Creates the table when it is missing.
Error EnsureProgressTable(DB& db);

// The side's row; all zero and not Found when it has none.
Result<Progress> ReadProgress(DB& db, const std::string& side);

// Writes the side's row whole, in one statement.
Error SaveProgress(DB& db, const std::string& side, const Progress& p);

}  // namespace zurt
