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

Error WriteFileAtomic(const std::string& path, const std::string& content, int /*mode*/) {
  std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + tmp + ": error " + std::to_string(GetLastError()));
  DWORD written = 0;
  BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok) {
    DeleteFileA(tmp.c_str());
    return Fail("write " + tmp + ": error " + std::to_string(GetLastError()));
  }
  if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(tmp.c_str());
    return Fail("rename " + tmp + ": error " + std::to_string(GetLastError()));
  }
  return {};
}

}  // namespace zurt
