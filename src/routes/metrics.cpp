/*
 * Renders location state, request counts and process liveness as Prometheus text and answers the
 * metrics request with it. GetMetrics gathers the data: it takes a snapshot of the running
 * locations, reads them through ReadMetricsLocation, asks for the server's durability and adds
 * what the engine's process record says. MetricsText then only formats what it is handed, through
 * an Exposition that collects one family after another. Queue counts and durability that could not
 * be read are left out instead of sent as zero, so a scraper can tell unknown from none.
 */
#include "routes/metrics.h"

#include <algorithm>
#include <functional>

#include "store/branch_view.h"
#include "store/server_durability.h"
#include "store/status.h"
#include "routes/request_metrics.h"
#include "utils/clock.h"

namespace zurt {
namespace {

// A label value with backslash, double quote and line feed escaped.
std::string labelValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    // One pass over the input keeps the added backslashes from being escaped again: the three
    // characters a"b become the four characters a\"b.
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Text that does not parse gives 0, the value the timestamp gauges announce as never. The cast
// drops fractions of a second.
int64_t unixSeconds(const std::string& rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  return t ? std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count() : 0;
}

// Family has to come before its samples: it stores the name that Sample puts at the start of its
// lines until the next Family replaces it. The text format wants the lines of one metric together,
// so a caller finishes one family before opening another.
class Exposition {
 public:
  void Family(const char* name, const char* type, const char* help) {
    name_ = name;
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& labels, int64_t value) {
    // Under zurtsync_blocked, the labels side="sent" with value 1 append the line
    // zurtsync_blocked{side="sent"} 1; empty labels drop the braces. Labels are written as they
    // come, so text values must have gone through labelValue first.
    text_ += name_ + (labels.empty() ? "" : "{" + labels + "}") + " " + std::to_string(value) + "\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string name_, text_;
};

struct Gauge {
  const char* name;
  const char* help;
  bool fromQueue;  // shown only when the queue counts were read
  std::function<int64_t(const LocationState&)> value;
};

const std::vector<Gauge>& gauges() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. An entry added here is exported for the locations without further code.
  static const std::vector<Gauge> all = {
      {"zurtsync_events_queued", "Events stored in the queue and not yet applied.", true,
       [](const LocationState& s) { return s.Queued; }},
      {"zurtsync_events_unsent", "Events applied and not yet sent to the cloud.", true,
       [](const LocationState& s) { return s.Unsent; }},
      {"zurtsync_events_parked",
       "Events set aside: by an operator (zurtsync park), or after an ERP call whose outcome is unknown.", true,
       [](const LocationState& s) { return s.Parked; }},
      {"zurtsync_last_sent_id", "Queue id of the last event sent to the cloud.", false,
       [](const LocationState& s) { return s.Sent.SuccessID; }},
      {"zurtsync_last_received_id", "Cloud id of the last event received from the cloud.", false,
       [](const LocationState& s) { return s.Received.SuccessID; }},
      {"zurtsync_last_sent_timestamp_seconds", "Unix time of the last event sent (0 when never).", false,
       [](const LocationState& s) { return unixSeconds(s.Sent.SuccessDateTime); }},
      {"zurtsync_last_received_timestamp_seconds", "Unix time of the last event received (0 when never).", false,
       [](const LocationState& s) { return unixSeconds(s.Received.SuccessDateTime); }},
  };
  return all;
}

}  // namespace

std::string MetricsText(const std::vector<MetricsLocation>& locations,
                        const std::vector<std::pair<int, uint64_t>>& requestCounts, const EngineMetrics& engine,
                        std::optional<bool> mysqlDurable, const std::vector<LocationUp>& up) {
  Exposition out;
  for (const Gauge& g : gauges()) {
    out.Family(g.name, "gauge", g.help);
    for (const MetricsLocation& l : locations) {
      // Skips the sample, not the family: the HELP and TYPE lines are already out.
      if (g.fromQueue && !l.countsRead) continue;
      out.Sample("location=\"" + labelValue(l.state.Name) + "\"", g.value(l.state));
    }
  }
  out.Family("zurtsync_blocked", "gauge", "1 while the side has a recorded failure (an event blocks it), else 0.");
  for (const MetricsLocation& l : locations) {
    const std::string location = "location=\"" + labelValue(l.state.Name) + "\"";
    // Both sides get a sample even without a failure, so the series falls back to 0 when a block
    // clears instead of disappearing.
    out.Sample(location + ",side=\"sent\"", l.state.Sent.FailureID != 0 ? 1 : 0);
    out.Sample(location + ",side=\"received\"", l.state.Received.FailureID != 0 ? 1 : 0);
  }
  out.Family("zurtsync_conflicts_total", "counter",
             "Remote changes that met an own change of the same row (eventos_conflictos; zurtsync conflicts).");
  for (const MetricsLocation& l : locations) {
    if (l.countsRead) out.Sample("location=\"" + labelValue(l.state.Name) + "\"", l.state.Conflicts);
  }
  out.Family("zurtsync_http_requests_total", "counter", "HTTP requests answered by this worker, by status code.");
  for (const auto& [code, count] : requestCounts) {
    out.Sample("code=\"" + std::to_string(code) + "\"", static_cast<int64_t>(count));
  }
  out.Family("zurtsync_engine_up", "gauge", "1 while the engine process (zurtsync-eventos) runs, else 0.");
  out.Sample("", engine.up ? 1 : 0);
  out.Family("zurtsync_engine_last_tick_timestamp_seconds", "gauge",
             "Unix time of the engine's last scheduler tick (0 when none); it ticks every 10 s.");
  out.Sample("", engine.lastTick);
  if (mysqlDurable) {
    out.Family("zurtsync_mysql_durable", "gauge",
               "1 when the MySQL server keeps every commit through a power cut (innodb_flush_log_at_trx_commit=1, "
               "and sync_binlog=1 with the binary log on), else 0.");
    out.Sample("", *mysqlDurable ? 1 : 0);
  }
  out.Family("zurtsync_location_up", "gauge",
             "1 while the worker runs the location, else 0 (a configured location that did not start).");
  for (const LocationUp& l : up) {
    const std::string location = "location=\"" + labelValue(l.name) + "\"";
    out.Sample(location + ",worker=\"zurtsync-http\"", l.http ? 1 : 0);
    out.Sample(location + ",worker=\"zurtsync-eventos\"", l.engine ? 1 : 0);
  }
  return out.Text();
}

MetricsLocation ReadMetricsLocation(const Location& loc) {
  MetricsLocation m;
  // Must run before the queue read, because it assigns the whole state and would wipe counts
  // filled in earlier. A location without a status object starts from an empty JSON object.
  m.state = StateFromStatus(loc.Name(), loc.Status() ? loc.Status()->GetCurrentJSON() : nlohmann::json::object());
  // The && order matters: the database pointer is dereferenced only once the connection is known
  // to be up.
  m.countsRead = loc.MySQL().Connected() && ReadQueueCounts(*loc.MySQL().DB, m.state).ok();
  return m;
}

void GetMetrics(App& app, Exchange& ex) {
  const auto entries = app.Locations().Snapshot();
  std::vector<MetricsLocation> locations;
  std::optional<bool> durable;  // every location is on the one server
  for (const auto& [key, loc] : entries) {
    // Tries one connected location after another until a read succeeds, then asks no more. If none
    // succeeds, durable stays empty and MetricsText omits that family.
    if (!durable && loc->MySQL().Connected())
      if (Result<ServerDurability> read = ReadServerDurability(*loc->MySQL().DB); read.ok()) durable = read->Durable();
    locations.push_back(ReadMetricsLocation(*loc));
  }
  std::sort(locations.begin(), locations.end(),
            [](const MetricsLocation& a, const MetricsLocation& b) { return a.state.Name < b.state.Name; });
  ex.res.status = 200;
  EngineMetrics engine;
  const ProcessView engineView = ProcessView::Of("zurtsync-eventos");
  // Without a process record the defaults stand: engine down, last tick 0.
  if (engineView.rec) {
    engine.up = engineView.running;
    engine.lastTick = unixSeconds(engineView.rec->LastTick);
  }
  std::vector<LocationUp> up;
  for (const std::string& name : app.KnownNames()) {
    // Compares the location's own name, not the key of the snapshot entry.
    const bool here =
        std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.second->Name() == name; });
    up.push_back({name, here, engineView.RunsLocation(name)});
  }
  ex.res.SetContent(MetricsText(locations, RequestCounts(), engine, durable, up), kMetricsContentType);
}

}  // namespace zurt
