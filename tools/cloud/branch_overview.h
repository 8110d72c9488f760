// The facts the dashboard shows for every registered branch, gathered at
// one moment from the registry, the store and the contact book:
//   - last contact (the latest request of any kind) with its age, and
//     whether it lies within the contact limit;
//   - the events the branch posted: how many, the newest, and how many in
//     each minute of the last hour;
//   - the events of the other branches waiting for it (ids after the
//     received.success.id of its last posted status), per branch;
//   - its last posted status and the event that blocks each side;
//   - whether its mirror agrees with the other branches' (agreement.h).
// OverviewJson is the document GET /api/branches answers, and the page is
// rendered from that same document. Times are RFC 3339: the service's own
// in its local zone, a branch's as the branch posted them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agreement.h"
#include "branch_registry.h"
#include "branch_status.h"
#include "contact_book.h"
#include "event_store.h"
#include "utils/clock.h"

namespace zurt::cloud {

inline constexpr int kPlotMinutes = 60;

struct BranchOverview {
  Branch branch;
  std::optional<Clock::time_point> lastContact;  // nullopt: never heard from
  int64_t eventsPosted = 0;
  int64_t lastEventId = 0;
  std::optional<Clock::time_point> lastEventAt;
  std::vector<int64_t> postedPerMinute;  // kPlotMinutes counts, oldest first; the last is the current minute
  int64_t position = 0;                  // received.success.id of the last readable status
  std::vector<std::pair<std::string, int64_t>> waitingByOrigin;  // other branch's name, its events waiting
  std::optional<BranchStatus> status;                            // nullopt: none posted, or unreadable
  std::optional<Clock::time_point> statusAt;
  std::string statusProblem;  // why a posted status could not be read
  Agreement agreement{"sin digesto", 0, {}, {}};
};

struct Overview {
  Clock::time_point now{};
  int contactLimitSeconds = 120;
  std::vector<BranchOverview> branches;
};

Result<Overview> GatherOverview(const BranchRegistry& registry, EventStore& store, const ContactBook& contacts,
                                Clock::time_point now, int contactLimitSeconds);

nlohmann::ordered_json OverviewJson(const Overview& overview);

}  // namespace zurt::cloud
