// GET /tolvane/v1/metrics: the state of every running location and the
// worker's request counts in the Prometheus text format, version 0.0.4.
//
//   zurtsync_events_queued{location="NAME"}          rows not yet applied
//   zurtsync_events_unsent{location="NAME"}          applied, not yet sent
//   zurtsync_events_parked{location="NAME"}          set aside (parked, or an uncertain ERP outcome)
//   zurtsync_last_sent_id, zurtsync_last_received_id
//   zurtsync_last_sent_timestamp_seconds, zurtsync_last_received_timestamp_seconds  (0: never)
//   zurtsync_blocked{location="NAME",side="sent|received"}  1 while a failure is recorded
//   zurtsync_http_requests_total{code="200"}         counter
//   zurtsync_engine_up                               1 while the engine process runs
//   zurtsync_engine_last_tick_timestamp_seconds      its last scheduler tick (0: none)
//   zurtsync_mysql_durable                           1 when the MySQL server keeps every commit
//                                                    through a power cut (store/server_durability.h)
//
// Answered to the administrative addresses only (admin_access.h); no key is
// needed and none is shown. The status comes from each location's file as
// the engine last wrote it; the queue is read through its primary key
// (location_state.h), so a scrape stays cheap however many finished rows
// the queue holds. A location whose database cannot be read shows its
// status gauges only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "store/location_state.h"
#include "routes/exchange.h"

namespace zurt {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

void GetMetrics(App& app, Exchange& ex);

// One location as the metrics show it: its state, and whether the queue
// counts in it were read.
struct MetricsLocation {
  LocationState state;
  bool countsRead = false;
};

// The engine as its process record (utils/process_record.h) shows it.
struct EngineMetrics {
  bool up = false;
  int64_t lastTick = 0;  // Unix time; 0 when none
};

// The exposition text of these locations (in the order given), request
// counts, the engine's liveness and whether the MySQL server is durable
// (left out when it could not be read).
std::string MetricsText(const std::vector<MetricsLocation>& locations,
                        const std::vector<std::pair<int, uint64_t>>& requestCounts, const EngineMetrics& engine,
                        std::optional<bool> mysqlDurable = std::nullopt);

}  // namespace zurt
