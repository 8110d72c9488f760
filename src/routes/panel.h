// GET /tolvane/v1/panel: the branch's own status page, for a browser at the
// branch. It shows what `zurtsync status` shows: the three programs, and
// for every configured location its queue (to apply, applied and unsent),
// the events set aside, conflicts, the last event sent and received, what
// blocks it and whether both workers run it. Plain HTML in Spanish, no
// script, readable on a phone; it reloads itself every kPanelRefreshSeconds.
//
// Answered to the administrative addresses only (admin_access.h), read-only,
// and no key is ever part of it. Foreign texts (failure descriptions) are
// escaped and cut to 1 KiB.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "routes/exchange.h"
#include "store/branch_view.h"

namespace zurt {

inline constexpr int kPanelRefreshSeconds = 10;

void GetPanel(App& app, Exchange& ex);

// The page for these programs and locations (in the order given); `now`
// is the time it shows as its own.
std::string PanelHtml(const Liveness& live, const std::vector<LocationView>& locations, const std::string& now);

}  // namespace zurt
