// PostDigestWhenDue: a branch that is caught up tells the cloud what its
// mirror holds, so the cloud can show whether the branches agree.
//
// Caught up means: nothing of its own left to send, and nothing of the
// other branches' left to receive (asked of the cloud right before). Then
// the mirror stands at one point of the cloud's sequence; its digest
// (store/mirror_digest.h) is taken while the remote run slot is held, so no
// remote event is applied meanwhile, and it counts only if no local event
// came in while it was read. A location posts at most once per interval
// (an hour unless the setting "intervalodigesto" says otherwise); a cloud
// that answers 404 is not asked again until the engine starts again.
#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "base/mutex.h"
#include "qelvan/qelvan.h"
#include "server/routines/routines.h"
#include "server/routines/run_support.h"
#include "store/mirror_digest.h"
#include "utils/log.h"

namespace zurt {
namespace {

using Steady = std::chrono::steady_clock;

std::atomic<long long> digestIntervalSeconds{3600};

// When each location (by name) may post again, and whether its cloud takes digests.
struct DigestSchedule {
  Steady::time_point next{};
  bool offered = true;
};

Mutex schedulesMu;
std::map<std::string, DigestSchedule> schedules GUARDED_BY(schedulesMu);

DigestSchedule scheduleOf(const std::string& name) {
  MutexLock lock(schedulesMu);
  return schedules[name];
}

void setSchedule(const std::string& name, const DigestSchedule& s) {
  MutexLock lock(schedulesMu);
  schedules[name] = s;
}

void postDigest(Location& loc) {
  DigestSchedule schedule = scheduleOf(loc.Name());
  if (!schedule.offered || Steady::now() < schedule.next) return;
  const std::string cursor = loc.Qelvan()->LastID.empty() ? "0" : loc.Qelvan()->LastID;
  Result<bool> pending = loc.Qelvan()->HasEventsAfter(cursor);
  if (!pending.ok() || *pending) return;  // not caught up (or the cloud out of reach): a later tick
  auto digests = DigestStillMirror(*loc.MySQL().DB);
  if (!digests.ok()) {
    ReportError(digests.error());
    schedule.next = Steady::now() + std::chrono::seconds(digestIntervalSeconds.load());
    setSchedule(loc.Name(), schedule);
    return;
  }
  if (!*digests) return;  // events to send, or new ones meanwhile: a later tick
  Result<bool> posted = loc.Qelvan()->PostDigest(DigestDocument(std::stoll(cursor), **digests));
  schedule.next = Steady::now() + std::chrono::seconds(digestIntervalSeconds.load());
  if (posted.ok() && !*posted) {
    schedule.offered = false;
    LogService("zurtsync-eventos",
               "[" + loc.Name() + "] QELVAN no compara digestos: no se le enviaran hasta el proximo inicio");
  } else if (posted.ok()) {
    LogProcess("zurtsync-eventos", "[" + loc.Name() + "] Digesto enviado",
               std::to_string((*digests)->size()) + " tablas en el punto #" + cursor);
  }
  setSchedule(loc.Name(), schedule);
}

}  // namespace

void SetDigestInterval(std::chrono::seconds interval) {
  digestIntervalSeconds = interval.count() > 0 ? interval.count() : 3600;
}

void PostDigestWhenDue(const std::string& apikey, LocationRegistry& locations) {
  // Most ticks no digest is due: they end here, before the run's frame
  // (which takes the slot and puts the status file on disk).
  RecoverError([&] {
    std::shared_ptr<Location> loc = locations.Get(apikey);
    if (!loc) return;
    const DigestSchedule schedule = scheduleOf(loc->Name());
    if (!schedule.offered || Steady::now() < schedule.next) return;
    RunExclusive(locations, apikey, RunSlot::Remote, postDigest);
  });
}

}  // namespace zurt
