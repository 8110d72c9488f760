// What each running program of a branch says about itself, so that the
// operator's commands and the metrics can tell a dead worker from an idle
// one. Each program keeps status/procesos/NAME.json in its working directory
// (NAME: "zurtsync", "zurtsync-http", "zurtsync-eventos"):
//
//   {"pid": 4242, "started": "2024-03-07T14:05:09-06:00", "last_tick": "2024-03-07T14:10:19-06:00",
//    "locations": ["matriz", "norte"]}
//
// `last_tick` is the engine's latest scheduler tick (null until the first,
// and for the other programs). `locations` names the locations the worker
// runs (empty while it starts them, and for the service program). A clean stop removes the file; a killed
// program leaves it, and its pid then names no running process.
//
//   ProcessRecordWriter self("zurtsync-eventos");  // pid and start time, written now
//   self.Tick();                                   // at every scheduler tick
//   self.SetLocations({"matriz"});                 // written when it changed
//   self.Remove();                                 // on a clean stop
//   auto rec = ReadProcessRecord("zurtsync-eventos");
//   if (rec && rec->Running() && rec->Ticking(Clock::now())) ...
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/file_replace.h"
#include "utils/clock.h"

namespace zurt {

// An engine whose last tick (or, before the first, its start) is older than
// this is not answering: its schedulers tick every 10 s.
inline constexpr std::chrono::seconds kEngineTickLimit{30};

struct ProcessRecord {
  int Pid = 0;
  std::string Started;                 // RFC 3339
  std::string LastTick;                // RFC 3339; empty when there was none
  std::vector<std::string> Locations;  // names of the locations it runs

  // Whether it runs the location `name`.
  bool Runs(const std::string& name) const;

  // Whether the pid names a running process.
  bool Running() const;
  // Whether the last tick, or the start when there was none, lies within
  // kEngineTickLimit of `now`.
  bool Ticking(Clock::time_point now) const;
};

// status/procesos/NAME.json under the working directory.
std::string ProcessRecordPath(const std::string& name);

// The record of program `name`; nullopt when there is none or it does not read.
std::optional<ProcessRecord> ReadProcessRecord(const std::string& name);

// Why a program is about to end with an error (its configuration cannot be
// read, a location would not start), left for the service program to show
// in its process log line when it sees the program end: one line at
// status/procesos/NAME.motivo, at most 1 KiB. TakeExitReason reads and
// removes it ("" when there is none); the service also takes any stale one
// before it starts the program. Failures are ignored: the reason is a report.
void WriteExitReason(const std::string& name, const std::string& reason);
std::string TakeExitReason(const std::string& name);

// The record of this process. Thread-safe. Failures to write are ignored:
// the record is a report, and a missing one reads as a program not running.
class ProcessRecordWriter {
 public:
  explicit ProcessRecordWriter(std::string name);
  void Tick();
  void SetLocations(std::vector<std::string> names);
  void Remove();

 private:
  void write() REQUIRES(mu_);

  const std::string path_;
  Mutex mu_;
  ProcessRecord rec_ GUARDED_BY(mu_);
  FileRewriter file_ GUARDED_BY(mu_);
  bool removed_ GUARDED_BY(mu_) = false;
};

}  // namespace zurt
