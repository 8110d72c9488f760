// POSIX removal (remove_file.h): unlink frees the name at once.
#include "platform/remove_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zurt {

Error RemoveFileNow(const std::string& path) {
  if (unlink(path.c_str()) != 0) return Fail("remove " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace zurt
