// POSIX implementations of the machine facts in system.h.
#include "platform/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zurt {

std::string HostName() {
  char buf[256] = {0};
  if (gethostname(buf, sizeof(buf) - 1) != 0) return "";
  return buf;
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::tm UtcTm(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

long LocalUtcOffset(std::time_t t) { return LocalTm(t).tm_gmtoff; }

std::time_t LocalMakeTime(std::tm tm) {
  tm.tm_isdst = -1;
  return mktime(&tm);
}

Error WriteFileAtomic(const std::string& path, const std::string& content, int mode) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail("open " + tmp + ": " + std::strerror(errno));
  fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = Fail("write " + tmp + ": " + std::strerror(errno));
      close(fd);
      unlink(tmp.c_str());
      return err;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    Error err = Fail("fsync " + tmp + ": " + std::strerror(errno));
    close(fd);
    unlink(tmp.c_str());
    return err;
  }
  close(fd);
  // The content is on disk before the rename, so the file is never seen
  // truncated or half-written. The directory is not synced: the rename
  // reaches the disk with the file system's next journal commit, and losing
  // it to a power cut only leaves the previous whole file in place.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = Fail("rename " + tmp + ": " + std::strerror(errno));
    unlink(tmp.c_str());
    return err;
  }
  return {};
}

}  // namespace zurt
