// Windows append handles: a handle opened with FILE_APPEND_DATA only makes
// every WriteFile land at the current end of the file, which is the atomic
// append the log writers rely on. Other processes may read, write and delete
// the file meanwhile.
#include "platform/append_file.h"

#include <windows.h>

namespace zurt {

namespace {
std::string LastErrorText() {
  DWORD code = GetLastError();
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.')) --n;
  return n > 0 ? std::string(buf, n) : "error " + std::to_string(code);
}
}  // namespace

Result<AppendFile> AppendFile::Open(const std::string& path, int /*mode*/) {
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + path + ": " + LastErrorText());
  return AppendFile(reinterpret_cast<intptr_t>(h));
}

AppendFile::~AppendFile() {
  if (h_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(h_));
}

bool AppendFile::Write(std::string_view data) {
  if (h_ == kClosed) return false;
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(h_), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
         written == data.size();
}

}  // namespace zurt
