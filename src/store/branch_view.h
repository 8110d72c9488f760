// The branch as an operator looks at it, shared by `zurtsync status` and the
// HTTP worker's status page: whether each program runs (from its process
// record, utils/process_record.h), and for each configured location its
// state (location_state.h), whether both workers run it, and why it could
// not be read when it could not.
//
//   Liveness live = ReadLiveness(Clock::now());   // httpAnswers is the caller's to fill
//   LocationView v;  v.state = StateFromStatus(name, doc);
//   v.MarkRunning(live);
//   if (!v.Running()) ...                          // configured, not running in both workers
#pragma once

#include <optional>
#include <string>

#include "store/location_state.h"
#include "utils/clock.h"
#include "utils/process_record.h"

namespace zurt {

// A program of the branch as its process record shows it.
struct ProcessView {
  std::optional<ProcessRecord> rec;
  bool running = false;

  static ProcessView Of(const std::string& name);
  // Whether it runs and runs the location `name`.
  bool RunsLocation(const std::string& name) const { return running && rec->Runs(name); }
};

// What the branch's three programs say, read once.
struct Liveness {
  ProcessView service, http, engine;
  bool httpAnswers = false;
  bool engineTicking = false;

  // A worker is down: the HTTP API does not answer, or the engine does not
  // run or has not ticked for kEngineTickLimit.
  bool WorkerDown() const { return !httpAnswers || !engine.running || !engineTicking; }
};

// The process records of the working directory; httpAnswers stays false.
Liveness ReadLiveness(Clock::time_point now);

// A configured location as the operator sees it.
struct LocationView {
  LocationState state;
  std::string otherOwner;                 // the installation owning its database when another one; else ""
  bool inHttp = false, inEngine = false;  // run by zurtsync-http / zurtsync-eventos
  std::string unreadable;                 // why its queue could not be read; "" when it was

  void MarkRunning(const Liveness& live) {
    inHttp = live.http.RunsLocation(state.Name);
    inEngine = live.engine.RunsLocation(state.Name);
  }
  bool Running() const { return inHttp && inEngine; }
  // "zurtsync-eventos" (or both names) when it does not run in a worker; "" when it runs in both.
  std::string NotRunningIn() const;
};

// "hace 5 minutos": the time since `then` (RFC 3339) in words; "" when it does not read.
std::string AgeInWords(const std::string& then);
// "2024-03-07T14:05:09-06:00 (hace 6 minutos)"
std::string AtWithAge(const std::string& datetime);

}  // namespace zurt
