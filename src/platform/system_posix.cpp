// POSIX implementations of the machine facts in system.h.
#include "platform/system.h"

#include <unistd.h>

#include <string>

namespace zurt {

std::string HostName() {
  char buf[256] = {0};
  // One byte is held back, so the zeroed buffer stays terminated even when the name fills it.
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
  // -1 makes mktime work out daylight saving itself, whatever the caller's field says.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace zurt
