// The HTML page served at GET /: one row per registered branch with what
// its last posted status says about sending and receiving, and how many
// events of each other branch wait for it (ids after its last received
// id). The page reloads itself every few seconds. Rendering is a pure
// function of the rows so that it can be checked without a server; every
// value that came from outside is HTML-escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "branch_registry.h"
#include "branch_status.h"

namespace zurt::cloud {

struct DashboardRow {
  Branch branch;
  std::optional<BranchStatus> status;  // nullopt: no status posted yet
  std::string statusReceivedAt;        // when the last status arrived
  std::string statusProblem;           // a posted status that could not be read
  // Other branch's name and the number of its events queued for this one.
  std::vector<std::pair<std::string, int64_t>> pending;
};

inline constexpr int kDashboardRefreshSeconds = 5;

std::string RenderDashboard(const std::vector<DashboardRow>& rows, const std::string& generatedAt);

std::string EscapeHtml(const std::string& text);

}  // namespace zurt::cloud
