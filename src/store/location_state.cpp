/*
 * Builds one location's state from two sources: the status document gives the sent and received
 * sections, the database gives the counts. StateFromStatus has to run first, because
 * ReadQueueCounts counts only ids above the SuccessID held in the sent section.
 */
#include "store/location_state.h"

#include "store/conflicts.h"
#include "store/parked_events.h"

namespace zurt {

LocationState StateFromStatus(const std::string& name, const nlohmann::json& statusDoc) {
  LocationState state;
  state.Name = name;
  state.Sent = ReadStatusSection(statusDoc, "sent");
  state.Received = ReadStatusSection(statusDoc, "received");
  return state;
}

Error ReadQueueCounts(DB& db, LocationState& state) {
  auto rows = db.Query(kQueueCountsSql, {std::to_string(state.Sent.SuccessID)});
  if (!rows.ok()) return CtlError(rows.error());
  // A column that is absent or NULL counts as 0.
  auto count = [](const SqlRow& r, size_t i) -> int64_t { return i < r.size() && r[i] ? std::stoll(*r[i]) : 0; };
  if (!rows->empty()) {
    state.Queued = count(rows->front(), 0);
    state.Unsent = count(rows->front(), 1);
  }
  // Fields are filled as they are read, so an error from here on leaves the queue counts set and
  // the later ones untouched.
  Result<int64_t> parked = CountParkedEvents(db);
  if (!parked.ok()) return parked.error();
  state.Parked = *parked;
  Result<int64_t> conflicts = CountConflicts(db);
  if (!conflicts.ok()) return conflicts.error();
  state.Conflicts = *conflicts;
  Result<int64_t> recent = CountRecentConflicts(db);
  if (!recent.ok()) return recent.error();
  state.RecentConflicts = *recent;
  return {};
}

}  // namespace zurt
