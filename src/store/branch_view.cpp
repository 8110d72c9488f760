/*
 * Turns process records into what the operator reads: which programs run, which workers lack a
 * location, and how long ago something happened.
 */
#include "store/branch_view.h"

namespace zurt {

ProcessView ProcessView::Of(const std::string& name) {
  ProcessView v;
  v.rec = ReadProcessRecord(name);
  // True only with a record present, so code that checks `running` first may dereference `rec`, as
  // the engine's tick check does.
  v.running = v.rec && v.rec->Running();
  return v;
}

Liveness ReadLiveness(Clock::time_point now) {
  Liveness live;
  live.service = ProcessView::Of("zurtsync");
  live.http = ProcessView::Of("zurtsync-http");
  live.engine = ProcessView::Of("zurtsync-eventos");
  live.engineTicking = live.engine.running && live.engine.rec->Ticking(now);
  return live;
}

std::string LocationView::NotRunningIn() const {
  if (!inHttp && !inEngine) return "zurtsync-http y zurtsync-eventos";
  if (!inHttp) return "zurtsync-http";
  if (!inEngine) return "zurtsync-eventos";
  return "";
}

std::string AgeInWords(const std::string& then) {
  auto t = ParseRFC3339(then);
  if (!t) return "";
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *t).count();
  // A time ahead of this clock counts as just now.
  if (secs < 0) secs = 0;
  auto words = [](long long n, const char* one, const char* many) {
    return "hace " + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // Units are cut, not rounded: 119 seconds give "hace 1 minuto", 7199 give "hace 1 hora".
  if (secs < 60) return words(secs, "segundo", "segundos");
  if (secs < 3600) return words(secs / 60, "minuto", "minutos");
  if (secs < 86400) return words(secs / 3600, "hora", "horas");
  return words(secs / 86400, "dia", "dias");
}

std::string AtWithAge(const std::string& datetime) {
  const std::string age = AgeInWords(datetime);
  // Text that does not parse is returned unchanged, without an age.
  return age.empty() ? datetime : datetime + " (" + age + ")";
}

}  // namespace zurt
