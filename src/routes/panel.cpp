// The branch's status page. Built on the server from the same pieces as
// `zurtsync status` (store/branch_view.h); the page carries no script, and
// a meta refresh reloads it.
#include "routes/panel.h"

#include <algorithm>

#include "routes/admin_access.h"
#include "routes/metrics.h"
#include "store/status.h"
#include "utils/clock.h"
#include "utils/html_text.h"

namespace zurt {
namespace {

// The class names here are the ones the functions below write into the HTML, so rename them in
// both places. The sheet is inline because the policy GetPanel sends allows no style from
// elsewhere.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:0 auto;padding:0.8em;max-width:48em;color:#222;background:#fafafa;"
    "line-height:1.4}"
    "h1{font-size:1.3em;margin:0.2em 0}h2{font-size:1.1em;margin:0 0 0.4em;overflow-wrap:anywhere}"
    "section{background:#fff;border:1px solid #ccc;border-left:0.4em solid #3a3;border-radius:4px;"
    "padding:0.6em 0.8em;margin:0.8em 0}"
    "section.problema{border-left-color:#c22}"
    ".aviso{color:#a00;font-weight:bold}.ok{color:#262}.pie{color:#666;font-size:0.85em}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:0.15em 0.8em;margin:0}"
    "dt{color:#555}dd{margin:0;overflow-wrap:anywhere}"
    ".bloqueo{background:#fee;border-radius:4px;padding:0.4em 0.6em;margin-top:0.5em}"
    ".bloqueo p{margin:0.2em 0;overflow-wrap:anywhere;font-family:monospace;font-size:0.9em}";

std::string h(const std::string& text) { return EscapeHtml(text); }

// "2024-03-07T14:05:09-06:00 (hace 6 minutos)", the exact time on hover.
std::string at(const std::string& datetime) {
  // When no age can be worded, the raw time is shown in its place, so the span is not left blank.
  const std::string age = AgeInWords(datetime);
  return "<span title=\"" + h(datetime) + "\">" + h(age.empty() ? datetime : age) + "</span>";
}

// Both arguments go in as HTML, unescaped: callers pass foreign text through h first.
std::string row(const std::string& term, const std::string& valueHtml) {
  return "<dt>" + term + "</dt><dd>" + valueHtml + "</dd>";
}

std::string processRow(const char* label, const ProcessView& v, const std::string& more = {}) {
  // Returns before v.rec is touched, since the record is read only for a running process. The
  // extra HTML in more is dropped here too.
  if (!v.running) return row(label, "<span class=\"aviso\">NO CORRE</span>");
  return row(label, "<span class=\"ok\">corre</span> desde " + at(v.rec->Started) + ", PID " +
                        std::to_string(v.rec->Pid) + more);
}

std::string processesSection(const Liveness& live) {
  std::string tick;
  // The engine's record is dereferenced only while it runs. A running engine that has stopped
  // ticking keeps its green state and gets the extra warning beside its last tick.
  if (live.engine.running) {
    tick = "<br>ultimo ciclo: ";
    tick += live.engine.rec->LastTick.empty() ? "ninguno todavia" : at(live.engine.rec->LastTick);
    if (!live.engineTicking) tick += " <span class=\"aviso\">NO RESPONDE</span>";
  }
  const bool down = live.WorkerDown() || !live.service.running;
  return std::string("<section id=\"procesos\"") + (down ? " class=\"problema\"" : "") + "><h2>Procesos</h2><dl>" +
         processRow("zurtsync (servicio)", live.service) +
         processRow("zurtsync-http", live.http, "<br>API local: responde") +
         processRow("zurtsync-eventos", live.engine, tick) + "</dl></section>";
}

// Any reason in unreadable replaces the number, so a count that was not read is not shown as a
// real 0.
std::string count(const LocationView& v, int64_t n) {
  return v.unreadable.empty() ? "<b>" + std::to_string(n) + "</b>" : "sin datos";
}

std::string last(int64_t id, const std::string& datetime) {
  // Only an id of 0 together with an empty time means never. Id 42 without a time gives "#42", and
  // with one the age follows after a comma.
  if (id == 0 && datetime.empty()) return "nunca";
  return "#" + std::to_string(id) + (datetime.empty() ? "" : ", " + at(datetime));
}

// The latest exchange with the cloud the status file records: the last
// event sent or received.
std::string lastContact(const LocationState& s) {
  const std::string& sent = s.Sent.SuccessDateTime;
  const std::string& received = s.Received.SuccessDateTime;
  // Compares instants, not text, because offsets can differ: 2024-03-07T14:05:09-06:00 is 20:05:09
  // UTC, later than 2024-03-07T19:00:00Z, although it sorts first as text.
  auto sentAt = ParseRFC3339(sent), receivedAt = ParseRFC3339(received);
  if (!sentAt && !receivedAt) return "sin datos";
  // Sent wins when it is the only time that parses or is strictly later; on a tie the received
  // time is shown, which is the same instant.
  if (!receivedAt || (sentAt && *sentAt > *receivedAt)) return at(sent);
  return at(received);
}

// The failure description is foreign text and is escaped; side is inserted as it is, so pass
// literals only.
std::string blockBox(const char* side, const StatusSection& s) {
  return "<div class=\"bloqueo\"><b>BLOQUEADO " + std::string(side) + "</b>: evento #" + std::to_string(s.FailureID) +
         " desde " + at(s.FailureDateTime) + "<p>" + h(s.FailureDescription) + "</p></div>";
}

std::string locationSection(const LocationView& v) {
  const LocationState& s = v.state;
  const bool problem = s.Blocked() || !v.Running() || !v.unreadable.empty();
  // Blocked takes precedence over not running in data-estado, which holds one value. The headline
  // badges below are independent, so a location that is both shows both.
  std::string state = s.Blocked() ? "bloqueada" : !v.Running() ? "no-corre" : "al-corriente";
  std::string out = "<section class=\"ubicacion" + std::string(problem ? " problema" : "") + "\" data-ubicacion=\"" +
                    h(s.Name) + "\" data-estado=\"" + state + "\"><h2>" + h(s.Name);
  if (s.Blocked()) out += " <span class=\"aviso\">BLOQUEADA</span>";
  if (!v.Running()) out += " <span class=\"aviso\">NO CORRE</span>";
  out += "</h2>";
  if (!v.Running()) {
    out += "<p class=\"aviso\">No corre en " + h(v.NotRunningIn()) + "; la razon esta en el log de errores.</p>";
  }
  out += "<dl>";
  out += row("Por aplicar", count(v, s.Queued));
  out += row("Aplicados sin enviar", count(v, s.Unsent));
  out += row("Apartados", count(v, s.Parked));
  out += row("Conflictos", "sin datos");
  out += row("Ultimo enviado", last(s.Sent.SuccessID, s.Sent.SuccessDateTime));
  out += row("Ultimo recibido", last(s.Received.SuccessID, s.Received.SuccessDateTime));
  out += row("Ultimo contacto con QELVAN", lastContact(s));
  out += "</dl>";
  // The sides are checked separately, so a location blocked in both directions gets two boxes.
  if (s.Sent.FailureID != 0) out += blockBox("lado local (envio)", s.Sent);
  if (s.Received.FailureID != 0) out += blockBox("lado remoto (recepcion)", s.Received);
  return out + "</section>";
}

// A location that is blocked and also stopped counts in both totals. Two blocked and one stopped,
// with the workers up, give "Atencion: 2 ubicaciones bloqueadas, 1 ubicacion no corre".
std::string summary(const Liveness& live, const std::vector<LocationView>& locations) {
  size_t blocked = 0, stopped = 0;
  for (const LocationView& v : locations) {
    blocked += v.state.Blocked() ? 1 : 0;
    stopped += v.Running() ? 0 : 1;
  }
  std::vector<std::string> problems;
  if (live.WorkerDown()) problems.push_back("un trabajador no responde");
  if (blocked)
    problems.push_back(std::to_string(blocked) + (blocked == 1 ? " ubicacion bloqueada" : " ubicaciones bloqueadas"));
  if (stopped)
    problems.push_back(std::to_string(stopped) + (stopped == 1 ? " ubicacion no corre" : " ubicaciones no corren"));
  if (problems.empty()) return "<p id=\"resumen\" class=\"ok\">Todo en marcha</p>";
  std::string text;
  for (const std::string& p : problems) text += (text.empty() ? "" : ", ") + p;
  return "<p id=\"resumen\" class=\"aviso\">Atencion: " + text + "</p>";
}

}  // namespace

// Builds the page from its arguments alone, without reading files or the database; GetPanel does
// the reading beforehand. The refresh interval in the meta tag and in the footer comes from the
// same constant, so they agree.
std::string PanelHtml(const Liveness& live, const std::vector<LocationView>& locations, const std::string& now) {
  const std::string refresh = std::to_string(kPanelRefreshSeconds);
  std::string html =
      "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta http-equiv=\"refresh\" content=\"" +
      refresh +
      "\">"
      "<title>ZURT Sync: estado de la sucursal</title><style>" +
      std::string(kStyle) + "</style></head><body><h1>ZURT Sync: estado de la sucursal</h1>";
  html += summary(live, locations);
  html += processesSection(live);
  if (locations.empty()) html += "<p>No hay ubicaciones configuradas</p>";
  for (const LocationView& v : locations) html += locationSection(v);
  html += "<p class=\"pie\">Actualizado " + h(now) + "; se actualiza sola cada " + refresh +
          " segundos. Lo mismo en la consola: zurtsync status</p></body></html>";
  return html;
}

// Behind the router's admin gate (loopback and admin hosts, a known Host).
void GetPanel(App& app, Exchange& ex) {
  Liveness live = ReadLiveness(Clock::now());
  live.httpAnswers = true;  // this page is its answer
  const auto entries = app.Locations().Snapshot();
  std::vector<LocationView> views;
  // Walks the known names instead of the snapshot, so a configured location that did not start
  // still gets its section.
  for (const std::string& name : app.KnownNames()) {
    LocationView v;
    auto running =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second->Name() == name; });
    if (running != entries.end()) {
      // The same reader serves the metrics, so page and scrape take their state from one place.
      MetricsLocation m = ReadMetricsLocation(*running->second);
      v.state = std::move(m.state);
      // The status part of the state is still shown in this case; only the queue rows turn into
      // "sin datos".
      if (!m.countsRead) v.unreadable = "no se pudo leer la cola";
    } else {
      // Not started here: what the engine last wrote, without the queue.
      Result<nlohmann::json> doc = ReadStatusDocument("./status/" + name + ".json");
      // A status document that cannot be read becomes an empty object, so the location is still
      // listed by its name.
      v.state = StateFromStatus(name, doc.ok() ? *doc : nlohmann::json::object());
      v.unreadable = "no corre en zurtsync-http";
    }
    v.MarkRunning(live);
    // Set after MarkRunning so that the snapshot taken for this request has the last word on
    // whether this worker runs the location.
    v.inHttp = running != entries.end();
    views.push_back(std::move(v));
  }
  ex.res.status = 200;
  // The policy needs 'unsafe-inline' for styles because kStyle sits in the page itself; without it
  // the browser would drop the sheet.
  ex.res.SetContent(PanelHtml(live, views, NowRFC3339()), "text/html; charset=utf-8");
  // Nothing from elsewhere runs in it, and no other page may frame it.
  ex.res.SetHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  // Keeps browsers from storing the page, so a reload shows the current state and not a saved one.
  ex.res.SetHeader("Cache-Control", "no-store");
}

}  // namespace zurt
