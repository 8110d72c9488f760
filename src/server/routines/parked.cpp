#include "server/routines/parked.h"

#include "store/parked_events.h"
#include "qelvan/qelvan.h"
#include "store/status.h"
#include "utils/log.h"

namespace zurt {

bool TakeParked(Location& loc, StatusSide side, int64_t id, const std::string& xml) {
  const bool local = side == StatusSide::Sent;
  const int64_t blocking = local ? loc.Status->GetLastFailProcessedID() : loc.Status->GetLastFailReceivedID();
  if (id == 0 || id != blocking || !loc.MySQL.DB) return false;
  DB& db = *loc.MySQL.DB;
  Result<std::optional<ParkedEvent>> parked = FindParkedEvent(db, local ? kParkedLocal : kParkedRemote, id);
  if (!parked.ok() || !*parked) return false;

  const std::string idText = std::to_string(id);
  if (local) {
    // The operator's command moved the row; this covers a row it could not remove.
    if (auto gone = db.Exec("DELETE FROM `eventosv2` WHERE `id` = ? AND `sent` = 0;", {idText}); !gone.ok()) {
      ReportError(gone.error());
      return false;
    }
    (void)loc.Status->SetSentFailure(0, "");  // see below
  } else {
    if ((*parked)->Pending) {
      if (Error err = CompleteRemotePark(db, id, xml); !err.ok()) return false;
    }
    loc.Qelvan->LastID = idText;
    (void)loc.Status->SetReceivedSuccess(id);
    (void)loc.Status->SetReceivedFailure(0, "");
  }
  // A status write that fails is reported inside and kept pending: the next
  // run writes it before anything else, and a parked event met again after a
  // restart is simply taken again.
  (void)loc.PostStatus();
  LogService("zurtsync-eventos", "[" + loc.Name + "] Evento " + (local ? "local " : "remoto ") + idText +
                                     " apartado por el operador, no se aplica; se continua con el siguiente");
  return true;
}

void TakeParkedLocalFailure(Location& loc) {
  TakeParked(loc, StatusSide::Sent, loc.Status->GetLastFailProcessedID());
}

}  // namespace zurt
