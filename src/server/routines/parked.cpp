#include "server/routines/parked.h"

#include "location/parked_events.h"
#include "location/qelvan.h"
#include "location/status.h"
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
      CtlError(gone.error());
      return false;
    }
    loc.Status->SetSentFailure(0, "");
  } else {
    if ((*parked)->Pending) {
      if (Error err = CompleteRemotePark(db, id, xml); !err.ok()) return false;
    }
    loc.Qelvan->LastID = idText;
    loc.Status->SetReceivedSuccess(id);
    loc.Status->SetReceivedFailure(0, "");
  }
  loc.Qelvan->PostStatus(loc.Status->GetJSON());
  LogService("zurtsync-eventos", "[" + loc.Name + "] Evento " + (local ? "local " : "remoto ") + idText +
                                     " apartado por el operador, no se aplica; se continua con el siguiente");
  return true;
}

void TakeParkedLocalFailure(Location& loc) {
  TakeParked(loc, StatusSide::Sent, loc.Status->GetLastFailProcessedID());
}

}  // namespace zurt
