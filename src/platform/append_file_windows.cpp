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

namespace {

// The volume and index that name a file whatever its path; false when the
// handle cannot tell.
bool fileId(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != 0; }

}  // namespace

bool AppendFile::IsAt(const std::string& path) const {
  if (h_ == kClosed) return false;
  BY_HANDLE_FILE_INFORMATION held{}, named{};
  if (!fileId(reinterpret_cast<HANDLE>(h_), held)) return false;
  // Opened for its attributes only, sharing everything: it never gets in
  // another writer's way. A file deleted while open cannot be opened: false.
  HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool same = fileId(h, named) && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                    held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
  CloseHandle(h);
  return same;
}

}  // namespace zurt
