/*
 * Turns an event's XML into an EventFrame and writes the log lines around its processing. The
 * frame carries the parsed event, its generation time, its id as text and a start time, so the
 * begun and done lines show the same values. Nothing is kept here between calls: the caller owns
 * the frame and holds it until EndEvent. RunHooks works apart from the frame, on the arguments
 * HookArgs builds.
 */
#include "server/routines/run_support.h"

#include <chrono>

#include "qelvan/qelvan.h"

namespace zurt {

ZonedTime GeneradoFromTime(std::string_view t) {
  using namespace std::chrono;
  // Checked first, so that the fixed offsets below stay inside the text.
  if (t.size() != 14) return ZonedTime::Zero();
  int y = Digits(t, 0, 4), mo = Digits(t, 4, 2), d = Digits(t, 6, 2);
  int h = Digits(t, 8, 2), mi = Digits(t, 10, 2), s = Digits(t, 12, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return ZonedTime::Zero();
  // Building the date checks nothing; ok() does. "20230229120000" has valid digits but no such
  // day, so it gives the zero time.
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return ZonedTime::Zero();
  // The clock counts nanoseconds from 1970 in 64 bits: about 1678 to 2261.
  if (y < 1678 || y > 2261) return ZonedTime::Zero();
  auto point = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
  return ZonedTime::Utc(time_point_cast<Clock::duration>(point));
}

std::string EventLine(const std::string& location, std::string_view text, long long id) {
  std::string line = "[" + location + "] ";
  line += text;
  line += ": " + std::to_string(id) + "\n";
  return line;
}

std::optional<EventFrame> OpenEvent(const Location& loc, const EventRoutine& routine, int64_t id,
                                    const std::string& xml, std::source_location where) {
  Result<EventXML> event = ParseEventXML(xml);
  if (!event.ok()) {
    // LogEventBegun is never reached for this event, so its progress line is printed here.
    WriteStdoutLine(EventLine(loc.Name(), routine.working, id));
    ReportError(event.error(), where);
    return std::nullopt;
  }
  EventFrame frame{std::move(*event), ZonedTime::Zero(), std::to_string(id), std::chrono::steady_clock::now()};
  // Read from the frame, because the parsed event has been moved out of the result.
  frame.generado = GeneradoFromTime(frame.event.Time);
  return frame;
}

void LogEventBegun(const Location& loc, const EventRoutine& routine, int64_t id, const EventFrame& frame) {
  LogEventProcessing(loc.Name(), routine.tipo, frame.idEvento, frame.event.Type, frame.event.Ref, frame.generado,
                     EventLine(loc.Name(), routine.working, id));
}

std::optional<EventFrame> BeginEvent(const Location& loc, const EventRoutine& routine, int64_t id,
                                     const std::string& xml, std::source_location where) {
  std::optional<EventFrame> frame = OpenEvent(loc, routine, id, xml, where);
  if (!frame) return std::nullopt;
  LogEventBegun(loc, routine, id, *frame);
  // Restarts the clock, leaving the parse and log write out of the duration. Frames taken straight
  // from OpenEvent keep the earlier start.
  frame->start = std::chrono::steady_clock::now();
  return frame;
}

void EndEvent(const Location& loc, const EventRoutine& routine, int64_t id, const EventFrame& frame) {
  LogEventProcessed(loc.Name(), routine.tipo, frame.idEvento, frame.event.Type, frame.event.Ref, frame.generado,
                    ZonedTime::Local(Clock::now()), std::chrono::steady_clock::now() - frame.start,
                    EventLine(loc.Name(), routine.done, id));
}

EventPluginArgs HookArgs(Origin origin, const std::string& type, const std::string& xml) {
  return EventPluginArgs{std::string(OriginText(origin)), type, xml};
}

// With no plug-ins the stage succeeds. Hooks that ran before a failure are not undone here.
Error RunHooks(const Location& loc, HookStage stage, Origin origin, const EventPluginArgs& args) {
  const bool post = stage == HookStage::Post;
  const bool erp = origin == Origin::Remote;
  for (const auto& plugin : loc.EventPlugins()) {
    Result<std::string> r = post ? plugin->PostEventoMySql(args) : plugin->PreEventoMySql(args);
    if (!r.ok()) return Fail((post ? "PostEventoMySql: " : "PreEventoMySql: ") + r.error().message());
    if (!erp) continue;
    r = post ? plugin->PostEventoActivex(args) : plugin->PreEventoActivex(args);
    if (!r.ok()) return Fail((post ? "PostEventoActivex: " : "PreEventoActivex: ") + r.error().message());
  }
  return Error();
}

}  // namespace zurt
