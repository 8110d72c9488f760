#include "server/routines/parked.h"

#include "qelvan/qelvan.h"
#include "store/parked_events.h"
#include "store/status.h"
#include "utils/log.h"

namespace zurt {
namespace {

// The park of event `id` on `side` when `id` is the failure the status
// records for that side; nothing otherwise, or when the table cannot be read.
std::optional<ParkedEvent> parkedBlocking(Location& loc, StatusSide side, int64_t id) {
  const bool local = side == StatusSide::Sent;
  const int64_t blocking = local ? loc.Status()->GetLastFailProcessedID() : loc.Status()->GetLastFailReceivedID();
  if (id == 0 || id != blocking || !loc.MySQL().Connected()) return std::nullopt;
  Result<std::optional<ParkedEvent>> parked =
      FindParkedEvent(*loc.MySQL().DB, local ? kParkedLocal : kParkedRemote, id);
  if (!parked.ok()) return std::nullopt;
  return *parked;
}

// The park carried out: the status posted and the service-log line.
void reportTaken(Location& loc, StatusSide side, int64_t id) {
  // A status write that fails is reported inside and kept pending: the next
  // run writes it before anything else, and a parked event met again after a
  // restart is simply taken again.
  (void)loc.PostStatus();
  LogService("zurtsync-eventos", "[" + loc.Name() + "] Evento " + (side == StatusSide::Sent ? "local " : "remoto ") +
                                     std::to_string(id) +
                                     " apartado por el operador, no se aplica; se continua con el siguiente");
}

}  // namespace

bool TakeParkedLocal(Location& loc, int64_t id) {
  if (!parkedBlocking(loc, StatusSide::Sent, id)) return false;
  // The operator's command moved the row; this covers a row it could not remove.
  if (Error gone = loc.MySQL().DropUnsentEvent(id); !gone.ok()) return false;  // reported by the store
  loc.OwnPosts().End({id});                                                    // it leaves no place to wait for
  (void)loc.Status()->SetSentFailure(0, "");                                   // see reportTaken
  reportTaken(loc, StatusSide::Sent, id);
  return true;
}

bool TakeParkedRemote(RemoteCursor& cursor, int64_t id, const std::string& xml) {
  Location& loc = cursor.location();
  std::optional<ParkedEvent> parked = parkedBlocking(loc, StatusSide::Received, id);
  if (!parked) return false;
  if (parked->Pending) {
    if (Error err = CompleteRemotePark(*loc.MySQL().DB, id, xml); !err.ok()) return false;
  }
  cursor.Skip(id);
  reportTaken(loc, StatusSide::Received, id);
  return true;
}

void TakeParkedLocalFailure(Location& loc) { TakeParkedLocal(loc, loc.Status()->GetLastFailProcessedID()); }

}  // namespace zurt
