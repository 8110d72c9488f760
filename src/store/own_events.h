// This branch's own events that the cloud's order may still place after a
// remote event: the table `eventos_propios`, one row per applied own event
// (its queue id), with its place in the cloud's sequence once it is known.
//
//   estado  0 applied, not sent; 2 sent (1, a post under way, was written
//           by earlier versions and is read as under way)
//   nube    the cloud's id of the event (its answer's "id"); NULL while
//           unsent, or when the cloud answered no id
//   enviado when the sent mark committed (UTC, microseconds)
//   creadas the rows its writes inserted here (they did not exist before
//           it), one per line as location/convergence.h names rows
//
// A row is written in the transaction that applies the event locally and
// moved to 2 with the queue's sent mark; which posts are under way the
// engine knows in memory (location/posts_under_way.h). A
// remote run reads the rows (with the documents from `eventosv2`, whose
// finished rows are kept while tracked) to settle a remote event against
// later own changes of the same rows (location/convergence.h), and forgets
// a row once the remote position has passed its cloud id, or once a poll
// begun after its sent mark found nothing new (everything the cloud had
// ordered before it has then been received). So the table holds only the
// own events of the last moments.
//
// Writes go through the calling thread's open transaction when there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

enum class OwnState { Unsent = 0, Sending = 1, Sent = 2 };

struct OwnEvent {
  int64_t ID = 0;  // queue id
  OwnState State = OwnState::Unsent;
  std::optional<int64_t> Cloud;      // the cloud's id, when it answered one
  std::string XML;                   // the document, from the queue
  bool Applied = true;               // false: in the queue, not yet applied here
  std::vector<std::string> Created;  // the rows its writes inserted here
};

// Creates the table when it is missing.
Error EnsureOwnEventsTable(DB& db);

// Records an own event applied (state 0) with the rows its writes
// inserted; a repeat is a no-op.
Error TrackOwnEvent(DB& db, int64_t id, const std::vector<std::string>& created);
// The first `limit` tracked events not yet sent, in id order: at start-up,
// what a post of the last engine may have left at the cloud unanswered.
Result<std::vector<int64_t>> FirstUnsentOwnEvents(DB& db, size_t limit);
// State 2 with the cloud's id and the time is written with the queue's sent
// mark (mySql::MarkEventAsSent).

// Every tracked event, then the queue's events not yet applied here (the
// ERP made them already; the local run applies them later), in queue-id
// order. Read apart from the calling thread's transaction (DB::QueryApart):
// no locks, so neither intake nor a local run waits for the caller, and
// everything committed up to the read is seen. Called by a remote event's
// transaction after its own writes: a local step on the same rows then
// either committed before them (and is seen) or waits for the caller to
// commit (and is seen as not yet applied). The unapplied ones are found
// after the local side's progress (`eventos_progreso`), a range of the
// queue's primary key.
Result<std::vector<OwnEvent>> ReadOwnEvents(DB& db);

// Forgets the sent events the remote position `cursor` has passed.
Error ForgetOwnEventsUpTo(DB& db, int64_t cursor);
// Forgets the sent events whose mark committed before `pollStartMicros`
// (a poll begun then found nothing new).
Error ForgetOwnEventsSentBefore(DB& db, int64_t pollStartMicros);

// Microseconds since the Unix epoch, the unit of the times above.
int64_t NowMicros();

}  // namespace zurt
