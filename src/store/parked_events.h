// Events set aside, by an operator or by the engine itself (below): the
// table `eventos_apartados` of a location's database.
//
// An event that can never apply blocks its side for good (the routines never
// skip one). `zurtsync park` is the way out: the blocking event is moved
// here with its document, the side, the failure that blocked it, the
// operator's reason and the time, and the events behind it go on.
//
//   local   the row leaves `eventosv2` at once (ParkLocalEvent); the engine
//           clears the side's failure record at its next run.
//   remote  the engine keeps its place in the cloud's stream in memory, so
//           the park is an instruction (ParkRemoteEvent, pending): the
//           engine meets the event first in its next run, finds it here,
//           stores the document as the cloud sent it (CompleteRemotePark),
//           moves its last received id past it and goes on.
//
// Only the event that blocks its side may be parked, so order is never
// silently broken; a parked event is never applied. RequeueParkedEvent puts
// a parked local event back at the end of the queue.
//
// The engine sets aside one event of its own: a remote event whose ERP call
// it began and never saw end (it stopped during the call), with the reason
// kResultadoIncierto. A person checks the ERP and, if the event is not
// there, `zurtsync requeue` hands it to the ERP.
//
// Every function reports database failures with CtlError and returns them;
// refusals (not the blocking event, unknown id) are returned without a log
// line, for the operator's command to print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

inline constexpr const char* kParkedLocal = "local";
inline constexpr const char* kParkedRemote = "remote";

struct ParkedEvent {
  std::string Side;      // kParkedLocal or kParkedRemote
  int64_t ID = 0;        // the queue's id (local) or the cloud's id (remote)
  std::string XML;       // the document; empty while a remote park is pending
  std::string Error;     // the failure that blocked the side
  std::string Reason;    // the operator's reason
  std::string ParkedAt;  // RFC 3339, local time
  bool Pending = false;  // a remote park the engine has not carried out yet
};

// Creates the table when it is missing.
Error EnsureParkedTable(DB& db);

// Moves the queue row `id` into the table. Refused unless the row is still
// waiting and is the first of its stage: no row after `lastSentID` and
// before `id` waits to be applied (when `id` is not applied) or to be sent
// (when it is applied and not sent). `lastSentID` is where the waiting rows
// begin (the events are sent in id order), so the check reads the queue
// through its primary key.
Error ParkLocalEvent(DB& db, int64_t id, int64_t lastSentID, const std::string& lastError, const std::string& reason);

inline constexpr const char* kResultadoIncierto =
    "Resultado incierto: el motor se detuvo durante la llamada al ERP; verifique en el ERP y use requeue si no se "
    "aplico";

// Sets remote event `id` aside with its document and `reason` (the engine's
// own set-aside; an operator's pending park of it is completed).
Error SetAsideRemoteEvent(DB& db, int64_t id, const std::string& xml, const std::string& reason);

// Removes the parked event of `side` with `id`; fails when there is none.
Error DropParkedEvent(DB& db, const std::string& side, int64_t id);

// Records the instruction to set remote event `id` aside.
Error ParkRemoteEvent(DB& db, int64_t id, const std::string& lastError, const std::string& reason);

// The parked event of `side` with `id`, if any.
Result<std::optional<ParkedEvent>> FindParkedEvent(DB& db, const std::string& side, int64_t id);

// The engine's part of a remote park: stores the document and ends the pending state.
Error CompleteRemotePark(DB& db, int64_t id, const std::string& xml);

// Every parked event, by side and id.
Result<std::vector<ParkedEvent>> ListParkedEvents(DB& db);
Result<int64_t> CountParkedEvents(DB& db);

// Puts parked local event `id` back at the end of the queue (not applied,
// not sent) and removes it from the table; returns the new queue id.
Result<int64_t> RequeueParkedEvent(DB& db, int64_t id);

}  // namespace zurt
