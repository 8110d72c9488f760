// The records the routines make in a location's status file (store/status.h)
// and post to the cloud: a failed step, a success, the end of a batch, and
// the rule that a run whose record could not be written ends.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "location/location.h"
#include "utils/errors.h"

namespace zurt {

// A failed step of event `id`, on the local side (the status file's "sent"
// section) or the remote side ("received"): recorded and posted to the cloud
// only when the status does not already name this id, logged every time
// with the caller's position.
enum class StatusSide { Sent, Received };
void RecordFailure(Location& loc, StatusSide side, int64_t id, const std::string& message,
                   std::source_location where = std::source_location::current());

// Puts the location's status file on disk (status::Flush), if it has one;
// a failure is logged and does not end anything (the end of a run and a
// clean stop, when nothing further depends on it).
void FlushStatus(Location& loc);

// Whether a status record was written (`written` is the Set method's
// result). When it was not, the file no longer says what the run did: the
// run must record nothing further and end. Logs that it ends, with the
// reason, and returns false. Runs start with WritePending, so the next one
// goes on only once the file holds everything done so far.
bool StatusRecorded(Location& loc, const Error& written, std::source_location where = std::source_location::current());

// Event `id` went through on `side`: the status names it as the last
// success, and a failure the status still names is cleared and the status
// posted to the cloud. False when the status could not be written
// (StatusRecorded): the run ends.
bool RecordSuccess(Location& loc, StatusSide side, int64_t id,
                   std::source_location where = std::source_location::current());

// The end of a batch on `side`: the failure cleared, the status file put on
// disk (status::Flush) and posted to the cloud. False when the file could not
// be written or flushed (StatusRecorded): the run ends, as the next batch
// would build on records that may not survive a power loss.
bool RecordBatchDone(Location& loc, StatusSide side, std::source_location where = std::source_location::current());
// RecordBatchDone without the post, for a caller that posts the status
// itself (Location::PostStatus, whose result is not looked at).
bool WriteBatchDone(Location& loc, StatusSide side, std::source_location where = std::source_location::current());

}  // namespace zurt
