/*
 * Turns the overview document into one complete HTML string. RenderDashboard fills the fixed page
 * frame, Meta supplies the header line, and Rows calls Row for each branch, which in turn builds
 * its cells with Plot, Side and the small text helpers. Nothing is stored between calls, so the
 * result depends on the argument and the constants alone. Fields are read through throwing JSON
 * access: a key that is missing or has the wrong type ends the rendering with an exception instead
 * of leaving a gap. Strings from the document are escaped where they are read, because the helpers
 * join HTML without escaping it again.
 */
#include "dashboard.h"

#include <algorithm>
#include <cstdint>

namespace zurt::cloud {

namespace {

using nlohmann::ordered_json;

const char* kStyle = R"(
body { font-family: sans-serif; font-size: 14px; margin: 1.2em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
p.meta { color: #666; margin-top: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: 0.4em 0.6em; text-align: left; vertical-align: top; }
td { white-space: nowrap; }
th { background: #f0f0f0; font-size: 0.9em; }
td.fail, td.lost { background: #fdecea; color: #a11; }
td.live b { color: #1b6e2d; }
td.none { color: #999; }
span.small { color: #666; font-size: 0.85em; display: block; white-space: nowrap; }
td.lost span.small, td.fail span.small { color: #a11; }
div.block { margin-top: 0.3em; white-space: normal; min-width: 16em; }
ul { margin: 0; padding: 0; list-style: none; }
li { white-space: nowrap; }
svg.plot { display: block; margin-top: 0.3em; }
svg.plot text { font-size: 9px; fill: #666; }
svg.plot rect { fill: #3b6ea8; }
svg.plot line { stroke: #999; stroke-width: 1; }
)";

// Plot geometry: one bar per minute, oldest on the left.
constexpr int kBarWidth = 3, kPlotHeight = 50, kBarTop = 12, kBaseline = 40;

// Returns a reference into the document, not a copy, so it is valid only while the document lives
// and is not changed. Throws if the key is absent or its value is not a string, which is why
// nullable members are tested with is_null before they are read.
const std::string& Str(const ordered_json& j, const char* key) { return j.at(key).get_ref<const std::string&>(); }
int64_t Int(const ordered_json& j, const char* key) { return j.at(key).get<int64_t>(); }
std::string Num(const ordered_json& j, const char* key) { return std::to_string(Int(j, key)); }

// 45s, 2m5s, 3h0m12s, 2d4h0m0s.
std::string Duration(int64_t seconds) {
  // The text is built from the smallest unit leftwards, each larger unit being put in front. Once
  // a unit appears, the smaller ones stay even when zero. For 93784 seconds: 4s, then 1563 % 60 =
  // 3m, then 26 % 24 = 2h, then 1d, giving 1d2h3m4s. Days have no upper wrap.
  std::string out = std::to_string(seconds % 60) + "s";
  if (seconds >= 60) out = std::to_string(seconds / 60 % 60) + "m" + out;
  if (seconds >= 3600) out = std::to_string(seconds / 3600 % 24) + "h" + out;
  if (seconds >= 86400) out = std::to_string(seconds / 86400) + "d" + out;
  return out;
}
// Takes finished HTML, so entities such as the middle dot pass through; callers must escape
// outside text before handing it over.
std::string Small(const std::string& html) { return "<span class=\"small\">" + html + "</span>"; }
// {"datetime", "age_seconds"}: the time and, under it, its age.
std::string Moment(const ordered_json& m) {
  return EscapeHtml(Str(m, "datetime")) + Small("hace " + Duration(Int(m, "age_seconds")));
}
// The same, both lines small.
std::string SmallMoment(const ordered_json& m) {
  return Small(EscapeHtml(Str(m, "datetime"))) + Small("hace " + Duration(Int(m, "age_seconds")));
}

// Draws one bar per count in two passes: the first finds the peak and the total, the second scales
// each bar to that peak. The scale therefore belongs to one branch, and bars of different rows can
// only be compared through the printed maximum. An empty array gives a plot of width 0 with no
// bars.
std::string Plot(const ordered_json& counts) {
  int64_t max = 0, total = 0;
  for (const auto& c : counts) {
    max = std::max(max, c.get<int64_t>());
    total += c.get<int64_t>();
  }
  // The width follows the number of counts: 60 counts at 3 units each make 180.
  const int width = kBarWidth * static_cast<int>(counts.size());
  const std::string w = std::to_string(width), h = std::to_string(kPlotHeight);
  std::string svg = "<svg class=\"plot\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
                    "\" role=\"img\"><title>" + std::to_string(total) +
                    " eventos recibidos en la última hora, por minuto</title>"
                    "<text x=\"0\" y=\"9\">máx " + std::to_string(max) + "/min</text>";
  for (size_t i = 0; i < counts.size(); ++i) {
    const int64_t n = counts[i].get<int64_t>();
    // A minute without events leaves a gap, but i still advances, so later bars keep their place.
    // This test also protects the division below: any n above zero implies that max is above zero.
    if (n == 0) continue;
    const int64_t span = kBaseline - kBarTop;
    // Adding max / 2 rounds to the nearest unit instead of down. With a span of 28 and max 10, n =
    // 3 gives (84 + 5) / 10 = 8, drawn from y = 32 down to 40. With max 100, n = 1 gives 78 / 100
    // = 0, which is raised to 1 so that a lone event stays visible.
    const int64_t bar = std::max<int64_t>(1, (n * span + max / 2) / max);
    svg += "<rect x=\"" + std::to_string(static_cast<int>(i) * kBarWidth) + "\" y=\"" +
           std::to_string(kBaseline - bar) + "\" width=\"" + std::to_string(kBarWidth - 1) + "\" height=\"" +
           std::to_string(bar) + "\"/>";
  }
  // The half unit centres the one-unit stroke between y = 40 and 41, directly under the bars and
  // sharp at normal scale.
  return svg + "<line x1=\"0\" y1=\"" + std::to_string(kBaseline) + ".5\" x2=\"" + w + "\" y2=\"" +
         std::to_string(kBaseline) + ".5\"/><text x=\"0\" y=\"49\">-60 min</text><text x=\"" + w +
         "\" y=\"49\" text-anchor=\"end\">ahora</text></svg>";
}

// One side of the posted status: its last success and, when a failure is
// recorded, the event that blocks it.
std::string Side(const ordered_json& status, const ordered_json& blocking, const char* side) {
  // Without a status there is nothing to say about either side, so blocking is not looked at.
  if (status.is_null()) return "<td class=\"none\">&mdash;</td>";
  const ordered_json& success = status.at(side).at("success");
  std::string html = blocking.is_null() ? "<td>" : "<td class=\"fail\">";
  // Id 0 together with an empty time stands for no success yet and shows a dash. If only one of
  // the two is empty, both are still printed.
  if (Int(success, "id") == 0 && Str(success, "datetime").empty()) {
    html += "&mdash;";
  } else {
    html += "#" + Num(success, "id") + Small(EscapeHtml(Str(success, "datetime")));
  }
  if (blocking.is_null()) return html + Small("sin bloqueo") + "</td>";
  std::string since = "desde " + EscapeHtml(Str(blocking, "since"));
  // The age can be null even when a failure is recorded; reading it as an integer would throw, so
  // only the start text is shown then.
  if (!blocking.at("age_seconds").is_null()) since += " &middot; hace " + Duration(Int(blocking, "age_seconds"));
  return html + "<div class=\"block\">bloqueado en <b>#" + Num(blocking, "id") + "</b>" + Small(since) +
         EscapeHtml(Str(blocking, "description")) + "</div></td>";
}

// Emits seven cells in the order of the header in RenderDashboard. A column added or moved here
// must be changed there, in the colspan of Rows and in the script's row function.
std::string Row(const ordered_json& b) {
  std::string html = "<tr><td><b>" + EscapeHtml(Str(b, "name")) + "</b>" +
                     Small(EscapeHtml(Str(b, "rfc")) + " &middot; ubicación " + Num(b, "idubicacion")) + "</td>";

  // The colour comes from in_contact and the wording from contact; they are separate members and
  // are not checked against each other here.
  html += b.at("in_contact").get<bool>() ? "<td class=\"live\">" : "<td class=\"lost\">";
  html += "<b>" + EscapeHtml(Str(b, "contact")) + "</b>";
  html += b.at("last_contact").is_null() ? Small("nunca") : SmallMoment(b.at("last_contact"));
  html += "</td>";

  html += "<td><b>" + Num(b, "events_received") + "</b> en total";
  if (const auto& last = b.at("last_event"); !last.is_null()) {
    html += Small("último #" + Num(last, "id") + " &middot; " + EscapeHtml(Str(last, "datetime")));
  }
  html += Plot(b.at("received_per_minute")) + "</td>";

  html += "<td><b>" + Num(b, "events_waiting") + "</b> en espera<ul>";
  for (const auto& w : b.at("waiting_by_origin")) {
    html += "<li>" + EscapeHtml(Str(w, "name")) + ": <b>" + Num(w, "count") + "</b></li>";
  }
  html += "</ul>" + Small("tras #" + Num(b, "position")) + "</td>";

  const ordered_json& status = b.at("status");
  html += Side(status, b.at("blocked").at("sent"), "sent");
  html += Side(status, b.at("blocked").at("received"), "received");

  // The time is shown only when a status is present as well. A time with a null status falls to
  // the other branch, where status_error explains why, or a fixed text is used if it is empty.
  if (const auto& at = b.at("status_received_at"); !at.is_null() && !status.is_null()) {
    html += "<td>" + Moment(at) + "</td>";
  } else {
    const std::string& problem = Str(b, "status_error");
    html += "<td class=\"none\">" + EscapeHtml(problem.empty() ? "sin status recibido" : problem) + "</td>";
  }
  return html + "</tr>\n";
}

std::string Rows(const ordered_json& branches) {
  std::string html;
  for (const auto& b : branches) html += Row(b);
  // The colspan equals the number of cells Row writes, so the message fills the full width of the
  // table.
  if (branches.empty()) html = "<tr><td colspan=\"7\" class=\"none\">No hay sucursales registradas</td></tr>\n";
  return html;
}

// The contact limit goes through Duration, so a limit of 120 seconds reads 2m0s.
std::string Meta(const ordered_json& overview) {
  return "Actualizado " + EscapeHtml(Str(overview, "generated_at")) + " &middot; cada " +
         std::to_string(kDashboardRefreshSeconds) + " s &middot; límite de contacto " +
         Duration(Int(overview, "contact_limit_seconds"));
}

}  // namespace

// Works in a single pass over the input, so the ampersand of an entity just written is not escaped
// again. Both quote characters are replaced, which makes the result usable inside attribute values
// too. Bytes of multi-byte UTF-8 characters never equal these ASCII characters and are copied
// unchanged.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The ids meta and rows and the attributes data-source and data-refresh are the hooks the script
// looks up, so they cannot be renamed here alone. The script goes last in the body, because it
// queries the table and the header line as soon as it runs.
std::string RenderDashboard(const ordered_json& overview) {
  const std::string refresh = std::to_string(kDashboardRefreshSeconds);
  // Without scripts the page reloads itself; with them it fetches the data.
  return "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
         "<noscript><meta http-equiv=\"refresh\" content=\"" + refresh + "\"></noscript>"
         "<title>zurtsync-cloud</title><style>" + std::string(kStyle) + "</style></head><body>\n"
         "<h1>zurtsync-cloud: sucursales</h1><p class=\"meta\" id=\"meta\">" + Meta(overview) + "</p>\n"
         "<table data-source=\"server\" data-refresh=\"" + refresh + "\"><thead><tr><th>Sucursal</th>"
         "<th>Último contacto</th><th>Eventos recibidos de ella</th><th>Por recibir</th>"
         "<th>Envío: último y bloqueo</th><th>Recepción: último y bloqueo</th><th>Último status</th>"
         "</tr></thead><tbody id=\"rows\">" + Rows(overview.at("branches")) + "</tbody></table>\n"
         "<script>" + kDashboardScript + "</script></body></html>\n";
}

}  // namespace zurt::cloud
