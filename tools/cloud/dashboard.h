// The HTML page served at GET /: a summary line (how many branches are in
// contact, blocked, out of contact), then one row per registered branch,
// problem branches first and coloured whole, with its last contact (and
// whether it is out of contact), the events it posted with a plot of the
// last hour per minute, the events waiting for it, and the last success and
// the blocking event of each side. Times show as ages in words ("hace 5
// minutos"), the exact time on hover.
//
// The page is rendered here from the document of GET /api/branches
// (OverviewJson), so it reads without scripts; an inline script then
// fetches that same document every few seconds and renders the rows again
// with the same markup (dashboard_script.cpp mirrors the functions below).
// No external scripts, styles or fonts: the page works offline. Every
// value that came from outside is HTML-escaped.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "utils/html_text.h"

namespace zurt::cloud {

inline constexpr int kDashboardRefreshSeconds = 5;

std::string RenderDashboard(const nlohmann::ordered_json& overview);

// The page's script (kept beside the renderer it mirrors).
extern const char* const kDashboardScript;

}  // namespace zurt::cloud
