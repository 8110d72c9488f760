/*
 * Keeps a process's state in a JSON file that others can read: its pid, start time, last tick and
 * locations. ProcessRecordWriter rewrites the whole file under its lock at each change, and
 * ReadProcessRecord turns it back into a record. A second file beside it carries an exit reason,
 * deleted once taken. The paths are relative, so writer and reader must share a working directory.
 */
#include "utils/process_record.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/private_dir.h"
#include "platform/process.h"
#include "utils/json_text.h"

namespace zurt {

namespace fs = std::filesystem;

bool ProcessRecord::Running() const { return Pid > 0 && ProcessRunning(Pid); }

bool ProcessRecord::Runs(const std::string& name) const {
  return std::find(Locations.begin(), Locations.end(), name) != Locations.end();
}

// Before the first tick the start time counts instead. A time that does not parse means not
// ticking; an age of exactly the limit still passes.
bool ProcessRecord::Ticking(Clock::time_point now) const {
  auto last = ParseRFC3339(LastTick.empty() ? Started : LastTick);
  return last && now - *last <= kEngineTickLimit;
}

std::string ProcessRecordPath(const std::string& name) { return "./status/procesos/" + name + ".json"; }

std::optional<ProcessRecord> ReadProcessRecord(const std::string& name) {
  std::ifstream in(ProcessRecordPath(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a value that is no object, so a broken file reads
  // like a missing one.
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object() || !doc.contains("pid") || !doc["pid"].is_number_integer()) return std::nullopt;
  ProcessRecord rec;
  rec.Pid = doc["pid"].get<int>();
  if (doc.contains("started") && doc["started"].is_string()) rec.Started = doc["started"].get<std::string>();
  if (doc.contains("last_tick") && doc["last_tick"].is_string()) rec.LastTick = doc["last_tick"].get<std::string>();
  if (doc.contains("locations") && doc["locations"].is_array()) {
    for (const auto& name : doc["locations"])
      if (name.is_string()) rec.Locations.push_back(name.get<std::string>());
  }
  return rec;
}

namespace {

std::string exitReasonPath(const std::string& name) { return "./status/procesos/" + name + ".motivo"; }

}  // namespace

void WriteExitReason(const std::string& name, const std::string& reason) {
  std::string line = reason.substr(0, 1024);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::error_code ec;
  fs::create_directories("./status/procesos", ec);
  (void)WriteFileAtomic(exitReasonPath(name), line, 0600);
}

std::string TakeExitReason(const std::string& name) {
  const std::string path = exitReasonPath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  // Closed before the removal, since Windows can refuse to delete an open file.
  in.close();
  std::error_code ec;
  fs::remove(path, ec);
  return text.str().substr(0, 1024);
}

ProcessRecordWriter::ProcessRecordWriter(std::string name) : path_(ProcessRecordPath(name)) {
  rec_.Pid = CurrentProcessId();
  rec_.Started = NowRFC3339();
  // The folders of ./status/procesos/, private like every folder the programs write.
  const fs::path folder = fs::path(path_).parent_path();
  (void)EnsurePrivateDir(folder.parent_path().string());
  (void)EnsurePrivateDir(folder.string());
  MutexLock lock(mu_);
  write();
}

void ProcessRecordWriter::Tick() {
  MutexLock lock(mu_);
  rec_.LastTick = NowRFC3339();
  write();
}

void ProcessRecordWriter::SetLocations(std::vector<std::string> names) {
  MutexLock lock(mu_);
  if (names == rec_.Locations) return;
  rec_.Locations = std::move(names);
  write();
}

void ProcessRecordWriter::Remove() {
  MutexLock lock(mu_);
  // Set under the lock, so a Tick or SetLocations that comes later writes nothing and cannot bring
  // the file back.
  removed_ = true;
  file_.Release();
  std::error_code ec;
  fs::remove(path_, ec);
  fs::remove(path_ + ".tmp", ec);
}

void ProcessRecordWriter::write() {
  if (removed_) return;
  // `last_tick` stays null until the first tick. The reader accepts only a string there, so
  // LastTick remains empty and Ticking falls back to Started.
  nlohmann::ordered_json doc = {
      {"pid", rec_.Pid}, {"started", rec_.Started}, {"last_tick", nullptr}, {"locations", rec_.Locations}};
  if (!rec_.LastTick.empty()) doc["last_tick"] = rec_.LastTick;
  (void)file_.Rewrite(path_, DumpJson(doc) + "\n");
}

}  // namespace zurt
