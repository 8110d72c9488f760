// The engine's part of an operator's park (location/parked_events.h).
//
// Only the event that blocks a side may be parked, and a blocked side
// always meets that event first again, so the routines ask about it and
// nothing else: TakeParkedLocal and TakeParkedRemote look the table up only
// when `id` is the failure recorded for its side (a cheap in-memory check
// for every other event).
#pragma once

#include <cstdint>
#include <string>

#include "location/remote_cursor.h"
#include "server/routines/run_support.h"

namespace zurt {

// When `id` blocks its side and has been parked, carries the park out and
// returns true: the caller must not apply the event and goes on with the
// next one. Carrying it out: a local row still in the queue is removed; a
// remote event's document (`xml`, as the cloud sent it) is stored with its
// park and the remote position moves past it (RemoteCursor::Skip); the
// side's failure record is cleared, the status posted to the cloud and a
// service-log line written. Returns false otherwise, also when the table
// cannot be read (the event is then tried as usual).
bool TakeParkedLocal(Location& loc, int64_t id);
bool TakeParkedRemote(RemoteCursor& cursor, int64_t id, const std::string& xml);

// TakeParkedLocal for the local failure on record, whatever row comes next: a
// parked local row has left the queue, so no run would meet it. (A parked
// remote event is always met again: it is the first after the last id.)
void TakeParkedLocalFailure(Location& loc);

}  // namespace zurt
