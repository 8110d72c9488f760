// The engine follows the configuration file while it runs: the HTTP worker
// rewrites its `cias` list when a location is registered, changed or
// removed through the API, and the engine's registry catches up at its next
// look (every few seconds) instead of at its next start.
//
// Entries are matched by API key, the registry's key. An entry whose key is
// new starts; one whose key is gone stops; one whose other settings changed
// (name, DBF folder, cloud address, plug-ins, hub flag) stops and starts
// again. A stopped location leaves the registry at once, so no new run takes
// it up, and its pool and plug-ins close when its last run lets go of it.
// A location of the same name starts only after that: two locations of one
// database never run side by side.
#include <algorithm>
#include <chrono>
#include <map>

#include "app/app.h"
#include "base/ascii.h"
#include "utils/log.h"

namespace zurt {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a location whose start failed waits for its next attempt. One
// whose database another installation owns is not tried again until its
// entry changes: that takes an operator.
constexpr auto kRetryAfter = std::chrono::minutes(1);
constexpr auto kNotAgain = SteadyClock::time_point::max();

bool sameEntry(const CIA& a, const CIA& b) {
  return a.Name == b.Name && a.DirDBF == b.DirDBF && a.ApiHost == b.ApiHost && a.ApiKey == b.ApiKey &&
         a.Plugins == b.Plugins && a.RiruZazeConcentradora == b.RiruZazeConcentradora;
}

const CIA* withKey(const std::vector<CIA>& cias, const std::string& apiKey) {
  auto it = std::find_if(cias.begin(), cias.end(), [&](const CIA& c) { return c.ApiKey == apiKey; });
  return it == cias.end() ? nullptr : &*it;
}

}  // namespace

struct App::Follower {
  // The entries the registry was last brought in line with.
  std::vector<CIA> applied;
  // By API key: a start that failed is not tried again before this time.
  std::map<std::string, SteadyClock::time_point> retryAt;
  // By lower-case name: locations stopped whose runs may still hold them.
  std::map<std::string, std::weak_ptr<Location>> draining;
  // The last reason the file could not be read, reported once.
  std::string unreadable;
};

std::vector<std::shared_ptr<Location>> App::FollowConfig() {
  MutexLock edit(editMu_);
  const auto now = SteadyClock::now();
  if (!follower_) {
    // The first look starts from what StartLocations did: the locations it
    // left out belong to another installation's database.
    follower_ = std::make_shared<Follower>();
    follower_->applied = config_.CIAS;
    for (const CIA& cia : config_.CIAS)
      if (!locations_.Get(cia.ApiKey)) follower_->retryAt[cia.ApiKey] = kNotAgain;
  }
  Follower& f = *follower_;

  Result<std::unique_ptr<ConfigStore>> store = ConfigStore::Open(".", "config");
  Result<config> decoded = store.ok() ? DecodeConfig((*store)->All()) : Result<config>(store.error());
  if (!decoded.ok()) {
    // A file caught half-written, or an edit by hand that went wrong: the
    // locations keep running as they are.
    if (decoded.error().message() != f.unreadable) {
      f.unreadable = decoded.error().message();
      ReportError(Fail("No se pudo leer la configuracion; las ubicaciones siguen como estaban: " + f.unreadable));
    }
    return {};
  }
  f.unreadable.clear();

  std::vector<std::shared_ptr<Location>> stopped;
  for (const CIA& old : f.applied) {
    const CIA* entry = withKey(decoded->CIAS, old.ApiKey);
    if (entry && sameEntry(*entry, old)) continue;
    f.retryAt.erase(old.ApiKey);
    std::shared_ptr<Location> running = locations_.Remove(old.ApiKey);
    if (!running) continue;
    LogService(ServiceName(role_), "[" + old.Name + "] " +
                                       (entry ? "Su configuracion cambio: la ubicacion se reinicia"
                                              : "Ya no esta en la configuracion: la ubicacion se detiene"));
    f.draining[AsciiLower(old.Name)] = running;
    stopped.push_back(std::move(running));
  }
  vip_ = std::move(*store);
  adopt(std::move(*decoded));
  f.applied = config_.CIAS;

  for (const CIA& cia : config_.CIAS) {
    if (locations_.Get(cia.ApiKey)) continue;
    if (auto at = f.retryAt.find(cia.ApiKey); at != f.retryAt.end() && now < at->second) continue;
    if (auto old = f.draining.find(AsciiLower(cia.Name)); old != f.draining.end()) {
      if (!old->second.expired()) continue;
      f.draining.erase(old);
    }
    if (ownedElsewhere(cia)) {
      f.retryAt[cia.ApiKey] = kNotAgain;
      continue;
    }
    if (Error err = StartLocation(cia); !err.ok()) {
      ReportError(
          Fail("[" + cia.Name + "] La ubicacion no pudo iniciar; se intenta de nuevo en un minuto: " + err.message()));
      f.retryAt[cia.ApiKey] = now + kRetryAfter;
      continue;
    }
    f.retryAt.erase(cia.ApiKey);
    LogService(ServiceName(role_), "[" + cia.Name + "] Ubicacion iniciada sin reiniciar el servicio");
  }
  return stopped;
}

std::vector<std::string> App::RunningNames() const {
  std::vector<std::string> names;
  for (const auto& [key, location] : locations_.Snapshot()) names.push_back(location->Name());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> App::KnownNames() const {
  std::vector<std::string> names = ConfiguredNames(), running = RunningNames();
  names.insert(names.end(), running.begin(), running.end());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace zurt
