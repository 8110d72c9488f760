// The engine's two schedulers.
//
// Each ticks every `period` (the program: kTickPeriod; tests pass shorter
// ones), the first tick one period after it starts (nothing runs at
// start-up). At every tick it hands `runs` one run per
// routine for every API key in the registry and never waits for them: the
// remote scheduler runs ProcesRemoteEvents followed by PostDigestWhenDue, the local one
// ProcessLocalEvents and SyncSend. A run still queued or under way is not
// handed over again, and a run that finds its run slot taken ends at once,
// so a slow run only delays the next run of that routine for that location.
// Ticks keep a fixed rate: a late tick does not shift the ones after it.
// `onTick`, when given, is called at every tick once the runs are handed
// over (the engine records its heartbeat there).
//
// The schedulers run until `stop` is requested (the program never asks;
// tests do). Runs already handed over are not waited for: `runs` and the
// registry must outlive them.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "location/location_registry.h"
#include "server/run_pool.h"

namespace zurt {

inline constexpr std::chrono::seconds kTickPeriod{10};

void RemoteScheduler(std::stop_token stop, LocationRegistry& locations, RunPool& runs, std::chrono::milliseconds period,
                     const std::function<void()>& onTick = {});
void LocalScheduler(std::stop_token stop, LocationRegistry& locations, RunPool& runs, std::chrono::milliseconds period,
                    const std::function<void()>& onTick = {});

}  // namespace zurt
