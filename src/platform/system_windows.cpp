// Windows implementations of the machine facts in system.h.
#include <windows.h>

#include <string>

#include "platform/system.h"

namespace zurt {

std::string HostName() {
  char buf[MAX_COMPUTERNAME_LENGTH + 1] = {0};
  DWORD len = sizeof(buf);
  if (!GetComputerNameA(buf, &len)) return "";
  return std::string(buf, len);
}

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::tm UtcTm(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

long LocalUtcOffset(std::time_t t) {
  std::tm local = LocalTm(t);
  std::tm utc = UtcTm(t);
  utc.tm_isdst = local.tm_isdst;  // compare the same wall clock rules
  return static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
}

std::time_t LocalMakeTime(std::tm tm) {
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace zurt
