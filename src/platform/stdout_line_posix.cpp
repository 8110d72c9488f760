/*
 * Writes a line with as many write() calls as it takes, and recognises the null device by its
 * device number.
 */
#include "platform/stdout_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zurt {

void WriteStdoutLine(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    // Interrupted before any byte was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool StdoutIsNullDevice() {
  struct stat out {
  }, null{};
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 &&
         out.st_rdev == null.st_rdev;
}

}  // namespace zurt
