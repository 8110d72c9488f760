// Advisory file locks with flock (file_lock.h). flock locks belong to the
// open file, so two opens in one process exclude each other as two
// processes do.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace zurt {

Result<FileLock> FileLock::Try(const std::string& path, Mode mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A file another user made (a seed run as root beside the service) may be
  // read-only to this one: flock needs no write access.
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  if (flock(fd, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return FileLock(kNone);
    return Fail("flock " + path + ": " + std::strerror(err));
  }
  return FileLock(fd);
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  close(static_cast<int>(handle_));  // closing the file lets go of its lock
  handle_ = kNone;
}

}  // namespace zurt
