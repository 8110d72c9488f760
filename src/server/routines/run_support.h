// Small pieces the three routines share: the generation time of an event,
// the progress lines for standard output, the plug-in hooks, the frame of
// every run (RunExclusive) and the frame of every event within a run
// (RunEvent). The status records they make are in location/status_records.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "location/location_registry.h"
#include "location/status_records.h"
#include "base/scope_exit.h"
#include "events/events.h"
#include "platform/stdout_line.h"
#include "plugin-interface/event_plugin.h"
#include "store/mirror_lock.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace zurt {

// The `time` attribute of an event ("YYYYMMDDhhmmss") read as UTC; the zero
// time when it does not read in exactly that form.
ZonedTime GeneradoFromTime(std::string_view time14);

// A progress line for standard output: "[NAME] TEXT: ID\n".
std::string EventLine(const std::string& location, std::string_view text, long long id);

// The plug-in hooks' parameters for one event of `origin`.
EventPluginArgs HookArgs(Origin origin, const std::string& type, const std::string& xml);

// One stage's plug-in hooks, in list order: for each plug-in its MySQL hook
// and, for remote events, then its ERP hook. The first failure ends the
// stage, as "<hook>: <message>".
enum class HookStage { Pre, Post };
Error RunHooks(const Location& loc, HookStage stage, Origin origin, const EventPluginArgs& args);

// What tells the routines apart in the frame of one event.
struct EventRoutine {
  std::string_view tipo;  // the event log's kind: "local", "remoto", "send"
  const char* working;    // progress line before the event
  const char* done;       // progress line after it
  StatusSide side;        // where a failed step is recorded
  const char* idLabel;    // ends a recorded failure: "<label><id>"
  bool commitBeforeDone;  // commit before the done line and log, or after
};

// The frame of one event, in pieces for a routine that takes up several
// events at once (a batch of sends). OpenEvent reads the document and takes
// the start time; a document that does not read prints the progress line,
// is reported with the caller's position, and gives nothing (the run ends).
// LogEventBegun prints the progress line with the event log's "processing"
// line in the same write; EndEvent the done line with the "processed" line
// and the time since the start. BeginEvent is OpenEvent and LogEventBegun,
// its start taken after the line.
struct EventFrame {
  EventXML event;
  ZonedTime generado;
  std::string idEvento;
  std::chrono::steady_clock::time_point start;
};
std::optional<EventFrame> OpenEvent(const Location& loc, const EventRoutine& routine, int64_t id,
                                    const std::string& xml,
                                    std::source_location where = std::source_location::current());
void LogEventBegun(const Location& loc, const EventRoutine& routine, int64_t id, const EventFrame& frame);
std::optional<EventFrame> BeginEvent(const Location& loc, const EventRoutine& routine, int64_t id,
                                     const std::string& xml,
                                     std::source_location where = std::source_location::current());
void EndEvent(const Location& loc, const EventRoutine& routine, int64_t id, const EventFrame& frame);

// One event of a run: the progress line, the parse (a document that does
// not parse ends the run with an error-log line), the event log's
// "processing" line, then `apply(event)`: its failure is recorded with
// RecordFailure as "<message><idLabel><id>". Then `commit()`, whose failure
// only leaves an error-log line, and the done line with the event log's
// "processed" line and the duration, in the order the routine asks for.
// Returns whether the event went through; false ends the run. Error-log
// lines name the caller's position. Each progress line goes to standard
// output in the same write as the echo of the event-log line that follows
// it: the parse between the first two prints nothing when it succeeds.
template <typename Apply, typename Commit>
bool RunEvent(Location& loc, const EventRoutine& routine, int64_t id, const std::string& xml, Apply&& apply,
              Commit&& commit, std::source_location where = std::source_location::current()) {
  std::optional<EventFrame> frame = BeginEvent(loc, routine, id, xml, where);
  if (!frame) return false;
  if (Error err = apply(frame->event); !err.ok()) {
    RecordFailure(loc, routine.side, id, err.message() + routine.idLabel + frame->idEvento, where);
    return false;
  }
  auto committed = [&] {
    Error err = commit();
    if (!err.ok()) ReportError(err, where);
    return err.ok();
  };
  if (routine.commitBeforeDone && !committed()) return false;
  EndEvent(loc, routine, id, *frame);
  return routine.commitBeforeDone || committed();
}

// One run of a routine for the location of `apikey`: nothing when the key is
// no longer registered, a seed holds the location's mirror
// (store/mirror_lock.h; a lock file that cannot be opened is reported and
// also keeps the run from going ahead) or a run of the same routine holds `slot`; otherwise
// `body(location)`, then, on every way out, the status file flushed to disk
// and the slot released. An exception ends the run with an error-log line
// that names the routine's caller.
template <typename Body>
void RunExclusive(LocationRegistry& locations, const std::string& apikey, RunSlot slot, Body&& body,
                  std::source_location where = std::source_location::current()) {
  RecoverError(
      [&] {
        std::shared_ptr<Location> loc = locations.Get(apikey);
        if (!loc) return;
        // A seed of the location's mirror holds it: the run waits for a later
        // tick. A lock that cannot be taken at all cannot keep a seed out
        // either, so the run does not go ahead without it.
        Result<FileLock> mirror = TryMirrorRunLock(loc->Name());
        if (!mirror.ok()) {
          ReportError(mirror.error(), where);
          return;
        }
        if (!mirror->Held()) return;
        RunLease lease = loc->TryRun(slot);
        if (!lease) return;
        ScopeExit flushed([&] { FlushStatus(*loc); });
        body(*loc);
      },
      where);
}

}  // namespace zurt
