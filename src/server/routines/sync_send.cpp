// SyncSend: the applied, unsent rows posted to the cloud service in id
// order, never reaching the lowest unapplied row.
//
// When more than one row waits and the cloud takes batches (qelvan.h,
// PostEvents), they go up to kBatchEvents in one post: each row still has
// its progress and event-log lines, its sent mark and cloud id commit with
// the batch's in one transaction, and an event the cloud refuses inside a
// batch is recorded as a single post's failure, the rows before it sent.
// A cloud without batches gets one post per row.
//
// The local run of the same tick usually applies events while this run is
// going; this run keeps taking them, in id order, until that local run has
// ended and nothing applied is left (Location's hand-over), so an event
// leaves in the tick that applied it rather than one tick later.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "location/posts_under_way.h"
#include "qelvan/qelvan.h"
#include "store/own_events.h"
#include "store/status.h"
#include "server/routines/parked.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "utils/log.h"

namespace zurt {
namespace {

// The local run of this tick may start a moment after this run. While an
// unapplied row waits, this run gives it that long to begin before ending;
// bounded, so that a run started on its own still ends.
constexpr std::chrono::milliseconds kLocalStartGrace{1000};
// How often a run waiting on a long local run looks at the table anyway.
constexpr std::chrono::milliseconds kLocalWaitRecheck{1000};

// A stopped engine's posts under way are found again at start by that bound.
static_assert(kBatchEvents <= kMostEventsPerPost);

const EventRoutine kSendRoutine{"send",           "Enviando Evento Local", "Evento Local Enviado",
                                StatusSide::Sent, " eventID local: ",      true};

// Sends one row; false ends the run. The own event is under way from
// before its post until its sent mark, with the cloud's id of it, has
// committed, so a remote run never places it while its answer is unknown;
// a post that failed may have reached the cloud, so it stays under way.
bool sendOne(Location& loc, const LocalEvent& row) {
  if (TakeParkedLocal(loc, row.ID)) return true;
  std::optional<int64_t> place;
  const bool sent = RunEvent(
      loc, kSendRoutine, row.ID, row.XML,
      [&](EventXML&) -> Error {
        loc.OwnPosts().Begin({row.ID});
        Result<std::optional<int64_t>> posted = loc.Qelvan()->PostEvent(row.ID, row.XML);
        if (!posted.ok()) return posted.error();
        place = *posted;
        return Error();
      },
      [&] { return loc.MySQL().MarkEventAsSent(row.ID, place); });
  if (!sent) return false;
  loc.OwnPosts().End({row.ID});
  return RecordSuccess(loc, StatusSide::Sent, row.ID);
}

// What became of the rows a batch took up.
struct BatchOutcome {
  size_t taken = 0;     // rows dealt with, from the first: sent or parked
  bool goOn = true;     // false: the run ends (a failure was recorded or reported)
  bool offered = true;  // false: the cloud has no batches; nothing was sent
};

// How the rows of one read went.
enum class RowsSent {
  All,     // every row sent (or parked)
  Ended,   // the run ends
  Reread,  // the cloud has no batches: read again, as many as single posts take
};

// Sends `rows` (more than one, from `from`) as one batch, or their first
// part: up to a row whose document does not read, and as far as the cloud
// stored them. Every row of the batch is under way from before the post
// until its sent mark has committed; rows not stored stay under way, as
// after a failed single post.
BatchOutcome sendBatch(Location& loc, const std::vector<LocalEvent>& rows, size_t from) {
  BatchOutcome out;
  std::vector<int64_t> ids;
  std::vector<EventFrame> frames;
  std::vector<BatchEvent> events;
  bool unreadable = false;
  for (size_t i = from; i < rows.size() && events.size() < kBatchEvents; ++i) {
    const LocalEvent& row = rows[i];
    if (events.empty() && TakeParkedLocal(loc, row.ID)) {
      ++out.taken;
      continue;
    }
    // A document that does not read is reported here and ends the run
    // once the rows before it have gone, as it would alone.
    std::optional<EventFrame> frame = OpenEvent(loc, kSendRoutine, row.ID, row.XML);
    if (!frame) {
      unreadable = true;
      break;
    }
    ids.push_back(row.ID);
    frames.push_back(std::move(*frame));
    events.push_back({row.ID, row.XML});
  }
  out.goOn = !unreadable;
  if (events.empty()) return out;

  loc.OwnPosts().Begin(ids);
  BatchSent sent = loc.Qelvan()->PostEvents(events);
  if (!sent.Offered) {
    loc.OwnPosts().End(ids);  // nothing went: the rows go one by one now
    out.offered = false;
    return out;
  }
  // The lines of the events taken up, written once the cloud has answered
  // (so a cloud without batches, whose rows go again alone, shows each row
  // once): each one stored and the one that failed, as single posts log them.
  const size_t stored = sent.Places.size();
  for (size_t i = 0; i < std::min(stored + 1, ids.size()); ++i) LogEventBegun(loc, kSendRoutine, ids[i], frames[i]);
  if (stored > 0) {
    Error committed = loc.MySQL().Transaction([&] {
      for (size_t i = 0; i < stored; ++i)
        if (Error err = loc.MySQL().MarkEventAsSent(ids[i], sent.Places[i]); !err.ok()) return err;
      return Error();
    });
    if (!committed.ok()) {
      ReportError(committed);
      out.goOn = false;
      return out;
    }
    loc.OwnPosts().End({ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(stored)});
    for (size_t i = 0; i < stored; ++i) EndEvent(loc, kSendRoutine, ids[i], frames[i]);
    out.taken += stored;
    if (!RecordSuccess(loc, StatusSide::Sent, ids[stored - 1])) {
      out.goOn = false;
      return out;
    }
  }
  if (!sent.Failure.ok()) {
    RecordFailure(loc, StatusSide::Sent, ids[stored],
                  sent.Failure.message() + kSendRoutine.idLabel + frames[stored].idEvento);
    out.goOn = false;
  }
  return out;
}

// Sends the rows of one read, in order: in batches while more than one is
// left and the cloud takes them, else one by one.
RowsSent sendRows(Location& loc, const std::vector<LocalEvent>& rows) {
  size_t next = 0;
  while (next < rows.size()) {
    if (rows.size() - next > 1 && loc.Qelvan()->BatchesOffered()) {
      BatchOutcome batch = sendBatch(loc, rows, next);
      if (!batch.goOn) return RowsSent::Ended;
      if (!batch.offered) return RowsSent::Reread;
      next += batch.taken;
      if (batch.taken > 0) continue;
    }
    if (!sendOne(loc, rows[next])) return RowsSent::Ended;
    ++next;
  }
  return RowsSent::All;
}

void runSend(Location& loc) {
  if (!StatusRecorded(loc, loc.Status()->WritePending())) return;
  bool waitedForLocalStart = false;
  for (;;) {
    const uint64_t seen = loc.LocalProgress();  // before looking at the table
    Result<int64_t> idFail = loc.MySQL().GetLastEventIDFail();
    if (!idFail.ok()) {
      ReportError(idFail.error());
      return;
    }
    const size_t limit = loc.Qelvan()->BatchesOffered() ? kBatchEvents : 100;
    Result<std::vector<LocalEvent>> batch =
        *idFail != 0 ? loc.MySQL().GetNotSentEventsBeforeFail(*idFail, limit) : loc.MySQL().GetAllNotSentEvents(limit);
    if (!batch.ok()) {
      ReportError(batch.error());
      return;
    }
    if (batch->empty()) {
      if (loc.Running(RunSlot::Local)) {
        loc.WaitLocalProgress(seen, kLocalWaitRecheck);
        continue;
      }
      if (*idFail != 0 && !waitedForLocalStart) {
        waitedForLocalStart = true;
        if (loc.WaitLocalProgress(seen, kLocalStartGrace)) continue;
      }
      if (loc.SyncSendMayEnd(seen)) return;
      continue;
    }
    const RowsSent sent = sendRows(loc, *batch);
    if (sent == RowsSent::Ended) return;
    if (sent == RowsSent::Reread) continue;
    if (!RecordBatchDone(loc, StatusSide::Sent)) return;
  }
}

}  // namespace

void SyncSend(const std::string& apikey, LocationRegistry& locations) {
  RunExclusive(locations, apikey, RunSlot::Send, runSend);
}

}  // namespace zurt
