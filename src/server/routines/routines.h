// The three per-location routines of the event engine.
//
//   ProcessLocalEvents  applies the rows of `eventosv2` that the ERP posted
//                       (processed = 0) to the MySQL mirror, lowest id first,
//                       with the plug-ins' MySQL hooks around each event.
//   SyncSend            posts the applied, unsent rows to the cloud service,
//                       never reaching the lowest unapplied row; while the
//                       local run of the location is going it keeps taking
//                       the rows that run applies, and ends after it.
//   ProcesRemoteEvents  polls the cloud service for the other branches'
//                       events after `LastID` and applies each to the MySQL
//                       mirror and, through the ErpSession of this run, to
//                       the ERP, with all four plug-in hooks; the position
//                       moves through the location's RemoteCursor.
//
// Each routine is given an API key, looks the location up in `locations`
// again and does nothing when it is not there. A run holds the location's
// run slot for its routine (a run that finds it taken ends at once) and
// releases it on every way out. The first failing event ends the run; it is
// taken up first again by the next run, so nothing is ever skipped. A
// failure is recorded in the status file and posted to the cloud once per
// event id; every further attempt only leaves an error-log line. Any
// exception ends the run through RecoverError, never the process. The status
// file is rewritten after every event and put on disk at the end of every
// batch and of every run.
#pragma once

#include <chrono>
#include <string>

#include "location/location_registry.h"

namespace zurt {

void ProcessLocalEvents(const std::string& apikey, LocationRegistry& locations);
void SyncSend(const std::string& apikey, LocationRegistry& locations);
void ProcesRemoteEvents(const std::string& apikey, LocationRegistry& locations);

// When the location is caught up (nothing to send, nothing to receive) and
// its last digest is older than the interval (an hour by default), posts the
// digests of its mirror to the cloud (server/routines/post_digest.cpp).
void PostDigestWhenDue(const std::string& apikey, LocationRegistry& locations);
void SetDigestInterval(std::chrono::seconds interval);

}  // namespace zurt
