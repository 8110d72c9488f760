#include "dashboard.h"

namespace zurt::cloud {

namespace {

const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
p.meta { color: #666; margin-top: 0; }
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid #ccc; padding: 0.4em 0.6em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
td.fail { background: #fdecea; color: #a11; }
td.none { color: #999; }
span.small { color: #666; font-size: 0.85em; display: block; white-space: nowrap; }
ul { margin: 0; padding-left: 1.1em; }
)";

std::string Success(int64_t id, const std::string& time) {
  if (id == 0 && time.empty()) return "<td class=\"none\">&mdash;</td>";
  return "<td>#" + std::to_string(id) + "<span class=\"small\">" + EscapeHtml(time) + "</span></td>";
}

std::string Failure(const StatusSide& s) {
  if (s.failureId == 0 && s.failureDescription.empty()) return "<td class=\"none\">sin fallas</td>";
  return "<td class=\"fail\">#" + std::to_string(s.failureId) + "<span class=\"small\">" +
         EscapeHtml(s.failureTime) + "</span>" + EscapeHtml(s.failureDescription) + "</td>";
}

std::string Pending(const DashboardRow& row) {
  if (row.pending.empty()) return "<td class=\"none\">&mdash;</td>";
  std::string html = "<td><ul>";
  for (const auto& [name, count] : row.pending) {
    html += "<li>" + EscapeHtml(name) + ": <b>" + std::to_string(count) + "</b></li>";
  }
  return html + "</ul></td>";
}

std::string Row(const DashboardRow& row) {
  const Branch& b = row.branch;
  std::string html = "<tr><td><b>" + EscapeHtml(b.nombre) + "</b><span class=\"small\">" + EscapeHtml(b.rfc) +
                     " &middot; ubicación " + std::to_string(b.idubicacion) + "</span></td>";
  if (row.status) {
    html += Success(row.status->sent.successId, row.status->sent.successTime);
    html += Failure(row.status->sent);
    html += Success(row.status->received.successId, row.status->received.successTime);
    html += Failure(row.status->received);
  } else {
    std::string why = row.statusProblem.empty() ? "sin status recibido" : row.statusProblem;
    html += "<td colspan=\"4\" class=\"none\">" + EscapeHtml(why) + "</td>";
  }
  html += Pending(row);
  html += row.statusReceivedAt.empty() ? "<td class=\"none\">&mdash;</td>"
                                       : "<td>" + EscapeHtml(row.statusReceivedAt) + "</td>";
  return html + "</tr>\n";
}

}  // namespace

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

std::string RenderDashboard(const std::vector<DashboardRow>& rows, const std::string& generatedAt) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kDashboardRefreshSeconds) + "\">"
      "<title>zurtsync-cloud</title><style>" + std::string(kStyle) + "</style></head><body>\n"
      "<h1>zurtsync-cloud: sucursales</h1><p class=\"meta\">Actualizado " + EscapeHtml(generatedAt) +
      " &middot; se recarga cada " + std::to_string(kDashboardRefreshSeconds) + " s</p>\n"
      "<table><thead><tr><th>Sucursal</th><th>Último envío</th><th>Falla de envío</th>"
      "<th>Última recepción</th><th>Falla de recepción</th><th>Pendientes por recibir</th>"
      "<th>Status recibido</th></tr></thead><tbody>\n";
  for (const auto& row : rows) html += Row(row);
  if (rows.empty()) html += "<tr><td colspan=\"7\" class=\"none\">No hay sucursales registradas</td></tr>\n";
  return html + "</tbody></table></body></html>\n";
}

}  // namespace zurt::cloud
