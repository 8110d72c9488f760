// POSIX private folders (private_dir.h).
#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/service_files_posix.h"

namespace zurt {

Error EnsurePrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) {
    // Made by root in the service's folder: the service's, as its files are.
    if (const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      KeepFolderOwner(fd, path);
      close(fd);
    }
  } else if (errno != EEXIST) {
    return Fail("mkdir " + path + ": " + std::strerror(errno));
  }
  // Also right after mkdir: the umask may have taken bits, never added them,
  // but an existing folder may have any.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Fail("mkdir " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Fail("mkdir " + path + ": no es un directorio");
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = (mode & ~static_cast<mode_t>(077)) | 0700;
  if (mode != wanted && chmod(path.c_str(), wanted) != 0) {
    return Fail("chmod " + path + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace zurt
