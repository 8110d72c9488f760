/*
 * Builds the status overview of all registered branches and renders it as JSON. GatherOverview
 * joins the registry with stored statuses, activity, digests and recorded contacts, using the API
 * key throughout, and returns an error as soon as a store query fails. OverviewJson then formats
 * the result without querying the store again. Both stages use the single moment passed in as now,
 * so the ages and the plotted minutes refer to the same instant.
 */
#include "branch_overview.h"

#include <algorithm>

namespace zurt::cloud {

namespace {

using nlohmann::ordered_json;

int64_t AgeSeconds(Clock::time_point now, Clock::time_point then) {
  // The database's clock and a branch's may run a little ahead of ours.
  return std::max<int64_t>(0, std::chrono::floor<std::chrono::seconds>(now - then).count());
}

std::string TimeText(Clock::time_point t) { return FormatRFC3339(ZonedTime::Local(t)); }

ordered_json Moment(Clock::time_point now, const std::optional<Clock::time_point>& t) {
  if (!t) return nullptr;
  return {{"datetime", TimeText(*t)}, {"age_seconds", AgeSeconds(now, *t)}};
}

// Whole minutes since the epoch, rounded down: 125 seconds gives 2. PlotCounts subtracts these
// numbers, so the keys of perMinute must use the same scale.
int64_t EpochMinute(Clock::time_point t) {
  return std::chrono::floor<std::chrono::minutes>(t).time_since_epoch().count();
}

// Returns exactly kPlotMinutes slots, oldest first, with the current minute last. Minutes without
// events stay 0.
std::vector<int64_t> PlotCounts(const std::map<int64_t, int64_t>& perMinute, Clock::time_point now) {
  std::vector<int64_t> counts(kPlotMinutes, 0);
  const int64_t current = EpochMinute(now);
  for (const auto& [minute, n] : perMinute) {
    const int64_t ago = current - minute;
    // An event 2 minutes ago lands two slots before the last. Minutes in the future or older than
    // the plot are dropped, which also keeps the index within the vector.
    if (ago >= 0 && ago < kPlotMinutes) counts[static_cast<size_t>(kPlotMinutes - 1 - ago)] += n;
  }
  return counts;
}

// A side of a posted status; the age of its last success is null when its
// time does not read.
ordered_json SideJson(const StatusSide& s, Clock::time_point now) {
  ordered_json age = nullptr;
  if (auto at = ParseRFC3339(s.successTime)) age = AgeSeconds(now, *at);
  return {{"success", {{"id", s.successId}, {"datetime", s.successTime}, {"age_seconds", age}}},
          {"failure", {{"id", s.failureId}, {"datetime", s.failureTime}, {"description", s.failureDescription}}}};
}

// The event a side is stuck on (a recorded failure), or null.
ordered_json BlockingJson(const std::optional<BranchStatus>& status, StatusSide BranchStatus::*side,
                          Clock::time_point now) {
  // The member pointer picks the sent or received side, so one function serves both. A failureId
  // of 0 means that no failure is recorded.
  if (!status || ((*status).*side).failureId == 0) return nullptr;
  const StatusSide& s = (*status).*side;
  ordered_json age = nullptr;
  // A failure time that does not parse leaves the age null, but the raw text is still reported.
  if (auto since = ParseRFC3339(s.failureTime)) age = AgeSeconds(now, *since);
  return {{"id", s.failureId}, {"description", s.failureDescription}, {"since", s.failureTime}, {"age_seconds", age}};
}

ordered_json BranchJson(const BranchOverview& b, Clock::time_point now, int contactLimitSeconds) {
  // The limit is inclusive: with a limit of 60, an age of 60 seconds still counts as in contact
  // and 61 does not. A branch never heard from is out of contact.
  const bool inContact = b.lastContact && AgeSeconds(now, *b.lastContact) <= contactLimitSeconds;
  ordered_json lastEvent = nullptr;
  if (b.lastEventAt) {
    lastEvent = {{"id", b.lastEventId},
                 {"datetime", TimeText(*b.lastEventAt)},
                 {"age_seconds", AgeSeconds(now, *b.lastEventAt)}};
  }
  int64_t waiting = 0;
  ordered_json byOrigin = ordered_json::array();
  for (const auto& [name, count] : b.waitingByOrigin) {
    // The total is summed from the per-origin counts, so the two cannot disagree in the output.
    waiting += count;
    byOrigin.push_back({{"name", name}, {"count", count}});
  }
  ordered_json status = nullptr;
  if (b.status) {
    status = {{"sent", SideJson(b.status->sent, now)}, {"received", SideJson(b.status->received, now)}};
  }
  // The conflicts member is null both without a readable status and when the reported count is
  // negative, so 0 always means a reported zero.
  return {{"name", b.branch.nombre},
          {"rfc", b.branch.rfc},
          {"idubicacion", b.branch.idubicacion},
          {"contact", inContact ? "en contacto" : "sin contacto"},
          {"in_contact", inContact},
          {"last_contact", Moment(now, b.lastContact)},
          {"events_received", b.eventsPosted},
          {"last_event", std::move(lastEvent)},
          {"received_per_minute", b.postedPerMinute},
          {"events_waiting", waiting},
          {"waiting_by_origin", std::move(byOrigin)},
          {"position", b.position},
          {"status_received_at", Moment(now, b.statusAt)},
          {"status", std::move(status)},
          {"status_error", b.statusProblem},
          {"blocked",
           {{"sent", BlockingJson(b.status, &BranchStatus::sent, now)},
            {"received", BlockingJson(b.status, &BranchStatus::received, now)}}},
          {"agreement", AgreementJson(b.agreement)},
          {"conflicts", b.status && b.status->conflicts >= 0 ? ordered_json(b.status->conflicts) : ordered_json()}};
}

// An absent time loses to a present one; the result is empty only when both are.
std::optional<Clock::time_point> Latest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

// Rows follow the order of registry.All(). One failed query ends the whole overview with its
// error, while a status that does not parse affects only its own row.
Result<Overview> GatherOverview(const BranchRegistry& registry, EventStore& store, const ContactBook& contacts,
                                Clock::time_point now, int contactLimitSeconds) {
  auto statuses = store.Statuses();
  if (!statuses.ok()) return statuses.error();
  // Starts at a whole minute and goes back kPlotMinutes - 1, because the current, partly elapsed
  // minute takes the last slot of the plot.
  const auto plotStart = std::chrono::floor<std::chrono::minutes>(now) - std::chrono::minutes(kPlotMinutes - 1);
  auto activity = store.Activity(plotStart);
  if (!activity.ok()) return activity.error();
  auto digests = store.Digests();
  if (!digests.ok()) return digests.error();
  const std::map<std::string, Agreement> agreements = CompareDigests(*digests);

  Overview overview{now, contactLimitSeconds, {}};
  for (const Branch& b : registry.All()) {
    BranchOverview row;
    row.branch = b;
    // Posted events and statuses are requests too, and unlike polls they
    // outlive a restart of the service.
    row.lastContact = contacts.Last(b.apikey);
    if (auto it = statuses->find(b.apikey); it != statuses->end()) {
      // The time of receipt counts as contact even when the document turns out not to parse.
      row.statusAt = it->second.recibido;
      row.lastContact = Latest(row.lastContact, it->second.recibido);
      auto parsed = ParseBranchStatus(it->second.document);
      if (parsed.ok()) {
        row.status = *parsed;
        // The last event the branch reports as received successfully is its position, from which
        // PendingFor below works. Without a readable status the position keeps its initial value.
        row.position = parsed->received.successId;
      } else {
        row.statusProblem = parsed.error().message();
      }
    }
    if (auto it = activity->find(b.apikey); it != activity->end()) {
      row.eventsPosted = it->second.count;
      row.lastEventId = it->second.lastId;
      row.lastEventAt = it->second.lastAt;
      row.lastContact = Latest(row.lastContact, it->second.lastAt);
      row.postedPerMinute = PlotCounts(it->second.perMinute, now);
    } else {
      // Gives a branch without activity the same number of slots as the others.
      row.postedPerMinute.assign(kPlotMinutes, 0);
    }
    // Must come after the status is read, since it depends on row.position.
    auto pending = store.PendingFor(b.apikey, row.position);
    if (!pending.ok()) return pending.error();
    for (const Branch& other : registry.All()) {
      if (other.apikey == b.apikey) continue;
      auto it = pending->find(other.apikey);
      // A branch with nothing pending is listed with 0 rather than left out, so each row names all
      // the other registered branches.
      row.waitingByOrigin.emplace_back(other.nombre, it == pending->end() ? 0 : it->second);
    }
    if (auto it = agreements.find(b.apikey); it != agreements.end()) row.agreement = it->second;
    overview.branches.push_back(std::move(row));
  }
  return overview;
}

nlohmann::ordered_json OverviewJson(const Overview& overview) {
  ordered_json branches = ordered_json::array();
  // Passes the gathered moment instead of reading the clock again, so ages match generated_at
  // however late the rendering happens.
  for (const auto& b : overview.branches) branches.push_back(BranchJson(b, overview.now, overview.contactLimitSeconds));
  return {{"generated_at", TimeText(overview.now)},
          {"contact_limit_seconds", overview.contactLimitSeconds},
          {"branches", std::move(branches)}};
}

}  // namespace zurt::cloud
