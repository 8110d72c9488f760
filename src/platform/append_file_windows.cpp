// Windows append handles: a handle opened with FILE_APPEND_DATA only makes
// every WriteFile land at the current end of the file, which is the atomic
// append the log writers rely on. Other processes may read, write, rename and
// delete the file meanwhile (FILE_SHARE_DELETE covers both).
#include "platform/append_file.h"

#include <windows.h>

#include "platform/error_text_windows.h"

namespace zurt {

Result<AppendFile> AppendFile::Open(const std::string& path, int /*mode*/) {
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + path + ": " + SystemErrorText(GetLastError()));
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

// Comparing the held file with the one the path names cannot tell a file
// deleted while open: under the classic semantics the name still opens it
// (Wine) or fails to open while it lingers (Windows), and neither tells
// whether the name will come free. Closing is what frees it, so the caller
// reopens; that costs what the comparison would, once a check.
bool AppendFile::MayKeep(const std::string& /*path*/) const { return false; }

}  // namespace zurt
