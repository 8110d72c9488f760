// The lock that keeps the engine's runs and a seed of a location's mirror
// apart. Every run of the engine holds it shared for its whole length, and
// a run that cannot take it (a seed holds it) ends at once, to try again at
// the next tick; a seed (zurtsync seed) holds it exclusive, which it gets
// only once the runs under way have ended. The lock is a file beside the
// location's status file, ./status/NAME.carga.lock in the working directory
// of the workers; the system lets go of it when its holder ends, even by a
// kill.
#pragma once

#include <string>

#include "platform/file_lock.h"
#include "utils/errors.h"

namespace zurt {

std::string MirrorLockPath(const std::string& location);

// For a run of the engine: the shared lock, or one not Held() while a seed
// holds the mirror.
Result<FileLock> TryMirrorRunLock(const std::string& location);

// For a seed: the exclusive lock, not Held() while a run holds it.
Result<FileLock> TryMirrorSeedLock(const std::string& location);

}  // namespace zurt
