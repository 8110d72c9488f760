/*
 * Builds the whole dashboard page as one HTML string from the overview document. RenderDashboard
 * places the summary, the meta line and the table rows; Rows has Row build the cells of a branch,
 * with Side, Plot and AgreementCell supplying the larger ones. Problem settles both the colour of
 * a row and its place in the table. Fields are read with at(), so a missing key throws instead of
 * leaving a blank cell, and text from the document is escaped where it enters the markup.
 */
#include "dashboard.h"

#include <algorithm>
#include <cstdint>

namespace zurt::cloud {

namespace {

using nlohmann::ordered_json;

// Made to be read on a wall screen from a few metres: large type, problem
// branches first with their whole row coloured, ages in words (the exact
// time on hover) and a plot as wide as its cell.
const char* kStyle = R"(
body { font-family: sans-serif; font-size: 22px; margin: 0.8em 1em; color: #222; }
h1 { font-size: 1.5em; margin: 0 0 0.2em; }
p.summary { font-size: 1.3em; margin: 0.2em 0; }
p.summary .bad { color: #a11; }
p.meta { color: #666; margin-top: 0; font-size: 0.8em; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: 0.35em 0.5em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; font-size: 0.8em; }
tr.problem td { background: #fdecea; }
td.fail, td.lost { color: #a11; }
tr.problem td.fail, tr.problem td.lost { background: #f8cfca; }
td.live b { color: #1b6e2d; }
td.none { color: #999; }
td.events { width: 24%; }
span.small { color: #555; font-size: 0.8em; display: block; }
td.lost span.small, td.fail span.small { color: #a11; }
span[title] { cursor: help; }
div.block { margin-top: 0.2em; }
ul { margin: 0; padding: 0; list-style: none; }
li, td.live b, td.lost b, td b { white-space: nowrap; }
svg.plot { display: block; width: 100%; height: 2.6em; margin-top: 0.3em; }
svg.plot rect { fill: #3b6ea8; }
svg.plot line { stroke: #999; stroke-width: 1; }
span.axis { display: flex; justify-content: space-between; color: #666; font-size: 0.6em; }
)";

// Plot geometry, in the plot's own units (stretched to the cell): one bar
// per minute, oldest on the left.
constexpr int kPlotHeight = 40;

// Returns a reference into the document, which must outlive it. A missing key or a value that is
// not a string throws, so nullable fields are tested for null before they get here.
const std::string& Str(const ordered_json& j, const char* key) { return j.at(key).get_ref<const std::string&>(); }
int64_t Int(const ordered_json& j, const char* key) { return j.at(key).get<int64_t>(); }
std::string Num(const ordered_json& j, const char* key) { return std::to_string(Int(j, key)); }

// 2m5s, for the contact limit.
std::string Duration(int64_t seconds) {
  // The text grows from right to left, and a larger unit is added once the total reaches it. For
  // 125, "5s" comes first and 125 / 60 % 60 = 2 makes it "2m5s"; 3600 gives "1h0m0s", zeros
  // included.
  std::string out = std::to_string(seconds % 60) + "s";
  if (seconds >= 60) out = std::to_string(seconds / 60 % 60) + "m" + out;
  if (seconds >= 3600) out = std::to_string(seconds / 3600 % 24) + "h" + out;
  if (seconds >= 86400) out = std::to_string(seconds / 86400) + "d" + out;
  return out;
}
// "hace 5 minutos": the largest whole unit.
std::string Ago(int64_t seconds) {
  auto words = [](int64_t n, const char* one, const char* many) {
    return "hace " + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // Integer division rounds down, so 7199 seconds still reads "hace 1 hora" and the next second
  // turns it into "hace 2 horas".
  if (seconds < 60) return words(seconds, "segundo", "segundos");
  if (seconds < 3600) return words(seconds / 60, "minuto", "minutos");
  if (seconds < 86400) return words(seconds / 3600, "hora", "horas");
  return words(seconds / 86400, "día", "días");
}
// Takes finished markup and does not escape it, because callers pass in the spans built by Moment.
// Plain text has to be escaped before the call.
std::string Small(const std::string& html) { return "<span class=\"small\">" + html + "</span>"; }
// The age of `datetime` in words, the time itself on hover; the time alone
// when its age is unknown (null).
std::string Age(const std::string& datetime, const ordered_json& ageSeconds) {
  const std::string text = ageSeconds.is_null() ? EscapeHtml(datetime) : Ago(ageSeconds.get<int64_t>());
  return "<span title=\"" + EscapeHtml(datetime) + "\">" + text + "</span>";
}
// {"datetime", "age_seconds"}
std::string Moment(const ordered_json& m) { return Age(Str(m, "datetime"), m.at("age_seconds")); }

// A null side is not blocked; one blocked side is enough for the branch to count.
bool Blocked(const ordered_json& b) {
  return !b.at("blocked").at("sent").is_null() || !b.at("blocked").at("received").is_null();
}
// Row uses this for the colour and Rows for the order, so the coloured rows are the ones on top.
bool Problem(const ordered_json& b) { return !b.at("in_contact").get<bool>() || Blocked(b); }

// Bars are scaled to the busiest minute of this branch, so heights cannot be compared between
// rows; the printed maximum gives the scale.
std::string Plot(const ordered_json& counts) {
  int64_t max = 0, total = 0;
  for (const auto& c : counts) {
    max = std::max(max, c.get<int64_t>());
    total += c.get<int64_t>();
  }
  const std::string w = std::to_string(counts.size()), h = std::to_string(kPlotHeight);
  std::string svg = "<svg class=\"plot\" viewBox=\"0 0 " + w + " " + h +
                    "\" preserveAspectRatio=\"none\" role=\"img\"><title>" + std::to_string(total) +
                    " eventos recibidos en la última hora, por minuto</title>";
  for (size_t i = 0; i < counts.size(); ++i) {
    const int64_t n = counts[i].get<int64_t>();
    // Skipping zeros also protects the division below: a count above zero means max is above zero
    // too.
    if (n == 0) continue;
    // The tallest bar gets 38 of the 40 units, and adding max / 2 rounds to nearest. With max 4, a
    // count of 1 gives (38 + 2) / 4 = 10. With max 100 it gives 88 / 100 = 0, which the minimum of
    // 1 raises so that a quiet minute still shows.
    const int64_t bar = std::max<int64_t>(1, (n * (kPlotHeight - 2) + max / 2) / max);
    // SVG measures y downwards, so a bar of height 10 starts at 30 to stand on the base line at
    // 40. The width of 0.8 leaves a gap before the next minute.
    svg += "<rect x=\"" + std::to_string(i) + "\" y=\"" + std::to_string(kPlotHeight - bar) +
           "\" width=\"0.8\" height=\"" + std::to_string(bar) + "\"/>";
  }
  // The drawing is stretched unevenly to fill its cell, so the line needs a non-scaling stroke to
  // keep its thickness. The labels sit outside the SVG, where the stretching cannot distort them.
  return svg + "<line x1=\"0\" y1=\"" + h + "\" x2=\"" + w + "\" y2=\"" + h +
         "\" vector-effect=\"non-scaling-stroke\"/></svg><span class=\"axis\"><span>-60 min</span><span>máx " +
         std::to_string(max) + "/min</span><span>ahora</span></span>";
}

// One side of the posted status: its last success and, when a failure is
// recorded, the event that blocks it.
std::string Side(const ordered_json& status, const ordered_json& blocking, const char* side) {
  if (status.is_null()) return "<td class=\"none\">&mdash;</td>";
  const ordered_json& success = status.at(side).at("success");
  std::string html = blocking.is_null() ? "<td>" : "<td class=\"fail\">";
  // An id of 0 with no time means no success was posted. If either one is present, both are shown.
  if (Int(success, "id") == 0 && Str(success, "datetime").empty()) {
    html += "&mdash;";
  } else {
    html += "#" + Num(success, "id") + Small(Moment(success));
  }
  if (blocking.is_null()) return html + Small("sin bloqueo") + "</td>";
  // A sent id is the branch's own queue's, a received one the cloud's.
  const std::string which = std::string(side) == "sent" ? "su evento local" : "el evento de la nube";
  return html + "<div class=\"block\">bloqueado en " + which + " <b>#" + Num(blocking, "id") + "</b>" +
         Small("desde " + Age(Str(blocking, "since"), blocking.at("age_seconds"))) +
         EscapeHtml(Str(blocking, "description")) + "</div></td>";
}

// Whether the branch's mirror agrees with the others': red when it differs.
// The agreement, and under it the conflicts the branch met in the last day.
std::string AgreementCell(const ordered_json& a, const ordered_json& conflicts) {
  const std::string& state = Str(a, "estado");
  // These words must match the document's "estado" values exactly; any other state falls through
  // to the grey style.
  const char* cls = state == "difiere" ? "fail" : state == "en acuerdo" ? "live" : "none";
  // A count of 0 is still shown; a value that is not a number, such as null, leaves the line out.
  const std::string met = conflicts.is_number() ? Small(conflicts.dump() + " conflictos (24 h)") : "";
  return std::string("<td class=\"") + cls + "\">" + EscapeHtml(Str(a, "texto")) + met + "</td>";
}

// The eight cells must stay in the order of the headings in RenderDashboard, and their number must
// match the colspan in Rows.
std::string Row(const ordered_json& b) {
  std::string html = std::string(Problem(b) ? "<tr class=\"problem\">" : "<tr>") + "<td><b>" +
                     EscapeHtml(Str(b, "name")) + "</b>" +
                     Small(EscapeHtml(Str(b, "rfc")) + " &middot; ubicación " + Num(b, "idubicacion")) + "</td>";

  html += b.at("in_contact").get<bool>() ? "<td class=\"live\">" : "<td class=\"lost\">";
  html += "<b>" + EscapeHtml(Str(b, "contact")) + "</b>";
  html += b.at("last_contact").is_null() ? Small("nunca") : Small(Moment(b.at("last_contact")));
  html += "</td>";

  html += "<td class=\"events\"><b>" + Num(b, "events_received") + "</b> en total";
  if (const auto& last = b.at("last_event"); !last.is_null()) {
    html += Small("último en la nube #" + Num(last, "id") + " &middot; " + Moment(last));
  }
  html += Plot(b.at("received_per_minute")) + "</td>";

  html += "<td><b>" + Num(b, "events_waiting") + "</b> en espera<ul>";
  for (const auto& w : b.at("waiting_by_origin")) {
    html += "<li>" + EscapeHtml(Str(w, "name")) + ": <b>" + Num(w, "count") + "</b></li>";
  }
  // The position is the id after which the waiting events are counted.
  html += "</ul>" + Small("tras #" + Num(b, "position")) + "</td>";

  const ordered_json& status = b.at("status");
  html += Side(status, b.at("blocked").at("sent"), "sent");
  html += Side(status, b.at("blocked").at("received"), "received");

  // A status can have an arrival time and still be null when it could not be read. The cell then
  // gives the reason in place of the time.
  if (const auto& at = b.at("status_received_at"); !at.is_null() && !status.is_null()) {
    html += "<td>" + Moment(at) + "</td>";
  } else {
    const std::string& problem = Str(b, "status_error");
    html += "<td class=\"none\">" + EscapeHtml(problem.empty() ? "sin status recibido" : problem) + "</td>";
  }
  html += AgreementCell(b.at("agreement"), b.at("conflicts"));
  return html + "</tr>\n";
}

// Problem branches (out of contact or blocked) first, each group in the
// document's order.
std::string Rows(const ordered_json& branches) {
  std::string problems, rest;
  // One pass fills both groups, which keeps the document's order within each without sorting.
  for (const auto& b : branches) (Problem(b) ? problems : rest) += Row(b);
  if (branches.empty()) return "<tr><td colspan=\"8\" class=\"none\">No hay sucursales registradas</td></tr>\n";
  return problems + rest;
}

// Every branch is either live or lost, so those two add up to the total. Blocked is counted
// separately: a branch that is lost and blocked appears in both figures.
std::string Summary(const ordered_json& branches) {
  int live = 0, blocked = 0, lost = 0;
  for (const auto& b : branches) {
    b.at("in_contact").get<bool>() ? ++live : ++lost;
    if (Blocked(b)) ++blocked;
  }
  auto count = [](int n, const char* one, const char* many) {
    // The red style is used from 1 upwards, so "0 bloqueadas" stays in the normal colour.
    return std::string(n > 0 ? "<span class=\"bad\">" : "<span>") + "<b>" + std::to_string(n) + "</b> " +
           (n == 1 ? one : many) + "</span>";
  };
  return "<b>" + std::to_string(live) + "</b> en contacto &middot; " + count(blocked, "bloqueada", "bloqueadas") +
         " &middot; " + count(lost, "sin contacto", "sin contacto");
}

// The interval comes from the same constant that sets the page's reload, so the text and the
// behaviour change together.
std::string Meta(const ordered_json& overview) {
  return "Actualizado " + EscapeHtml(Str(overview, "generated_at")) + " &middot; cada " +
         std::to_string(kDashboardRefreshSeconds) + " s &middot; límite de contacto " +
         Duration(Int(overview, "contact_limit_seconds"));
}

}  // namespace

// The summary and the rows are built from the same document, so their figures agree. The style and
// script texts go in unescaped, as HTML requires for these elements, so neither may contain its
// own closing tag.
std::string RenderDashboard(const ordered_json& overview) {
  const std::string refresh = std::to_string(kDashboardRefreshSeconds);
  // Without scripts the page reloads itself; with them it fetches the data.
  return "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
         "<noscript><meta http-equiv=\"refresh\" content=\"" +
         refresh +
         "\"></noscript>"
         "<title>zurtsync-cloud</title><style>" +
         std::string(kStyle) +
         "</style></head><body>\n"
         "<h1>zurtsync-cloud: sucursales</h1><p class=\"summary\" id=\"summary\">" +
         Summary(overview.at("branches")) + "</p><p class=\"meta\" id=\"meta\">" + Meta(overview) +
         "</p>\n"
         "<table data-source=\"server\" data-refresh=\"" +
         refresh +
         "\"><thead><tr><th>Sucursal</th>"
         "<th>Último contacto</th><th>Eventos recibidos de ella</th><th>Por recibir</th>"
         "<th>Envío: último y bloqueo</th><th>Recepción: último y bloqueo</th><th>Último status</th>"
         "<th>Acuerdo de datos</th></tr></thead><tbody id=\"rows\">" +
         Rows(overview.at("branches")) +
         "</tbody></table>\n"
         "<script>" +
         kDashboardScript + "</script></body></html>\n";
}

}  // namespace zurt::cloud
