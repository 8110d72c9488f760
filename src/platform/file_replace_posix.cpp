// POSIX file replacement and flush (file_replace.h).
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace zurt {
namespace {

Error sysFail(const std::string& what, const std::string& path) {
  return Fail(what + " " + path + ": " + std::strerror(errno));
}

// Writes `content` to a temp file beside `path` (flushed to disk when
// `durable`) and renames it over `path`.
Error replace(const std::string& path, const std::string& content, int mode, bool durable) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysFail("open", tmp);
  fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
  auto abandon = [&](const char* what) {
    Error err = sysFail(what, tmp);
    close(fd);
    unlink(tmp.c_str());
    return err;
  };
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (durable && fsync(fd) != 0) return abandon("fsync");
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = sysFail("rename", tmp);
    unlink(tmp.c_str());
    return err;
  }
  return {};
}

Error syncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return sysFail("open", path);
  int rc = fsync(fd);
  Error err = rc != 0 ? sysFail("fsync", path) : Error();
  close(fd);
  return err;
}

}  // namespace

// The content is on disk before the rename, so the file is never seen
// truncated or half-written. The directory is not synced: the rename
// reaches the disk with the file system's next journal commit, and losing
// it to a power cut only leaves the previous whole file in place.
Error WriteFileAtomic(const std::string& path, const std::string& content, int mode) {
  return replace(path, content, mode, true);
}

Error ReplaceFile(const std::string& path, const std::string& content, int mode) {
  return replace(path, content, mode, false);
}

Error SyncFileAndDirectory(const std::string& path) {
  if (Error err = syncPath(path, O_RDONLY); !err.ok()) return err;
  std::string dir = std::filesystem::path(path).parent_path().string();
  return syncPath(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace zurt
