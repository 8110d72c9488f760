/*
 * Derives one lock file from a location's name and tries it shared or exclusive; both functions
 * must use MirrorLockPath, since locks on different files would not exclude each other.
 */
#include "store/mirror_lock.h"

namespace zurt {

std::string MirrorLockPath(const std::string& location) { return "./status/" + location + ".carga.lock"; }

Result<FileLock> TryMirrorRunLock(const std::string& location) {
  return FileLock::Try(MirrorLockPath(location), FileLock::Mode::Shared);
}

Result<FileLock> TryMirrorSeedLock(const std::string& location) {
  return FileLock::Try(MirrorLockPath(location), FileLock::Mode::Exclusive);
}

}  // namespace zurt
