// POSIX append handles: O_APPEND makes each write land at the end of the
// file atomically with respect to other appenders.
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/service_files_posix.h"

namespace zurt {

Result<AppendFile> AppendFile::Open(const std::string& path, int mode) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  KeepFolderOwner(fd, path);
  return AppendFile(fd);
}

AppendFile::~AppendFile() {
  if (h_ != kClosed) close(static_cast<int>(h_));
}

bool AppendFile::Write(std::string_view data) {
  if (h_ == kClosed) return false;
  ssize_t n;
  do {
    n = write(static_cast<int>(h_), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<size_t>(n) == data.size();
}

bool AppendFile::MayKeep(const std::string& path) const {
  struct stat held {
  }, named{};
  return h_ != kClosed && fstat(static_cast<int>(h_), &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace zurt
