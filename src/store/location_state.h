// What an operator asks of one location: how many events wait, how many
// are set aside, the last event sent and received and what blocks each side.
// Read by `zurtsync status` and by the metrics of the HTTP worker.
//
// The queue is read through its primary key only: finished rows stay in
// `eventosv2` until a worker starts, and the table may carry no other index.
// The events are sent in id order, so every row not yet sent lies after the
// last sent id of the status file, and only that range is counted.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "store/status.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct LocationState {
  std::string Name;
  int64_t Queued = 0;           // rows not yet applied
  int64_t Unsent = 0;           // applied, not yet sent
  int64_t Parked = 0;           // rows of `eventos_apartados`
  int64_t Conflicts = 0;        // rows of `eventos_conflictos`
  int64_t RecentConflicts = 0;  // of them, recorded in the last 24 hours
  StatusSection Sent, Received;
  bool Blocked() const { return Sent.FailureID != 0 || Received.FailureID != 0; }
};

// The status part alone, from a status document.
LocationState StateFromStatus(const std::string& name, const nlohmann::json& statusDoc);

// The statement that counts the queue after the last sent id (its one
// parameter): a range of the primary key.
inline constexpr const char* kQueueCountsSql =
    "SELECT COALESCE(SUM(`processed` = 0), 0), COALESCE(SUM(`processed` <> 0 AND `sent` = 0), 0) "
    "FROM `eventosv2` FORCE INDEX (PRIMARY) WHERE `id` > ?;";

// Fills the queue, parked and conflict counts of `state` from the location's database.
Error ReadQueueCounts(DB& db, LocationState& state);

}  // namespace zurt
