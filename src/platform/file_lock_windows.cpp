// Advisory file locks with LockFileEx on the file's first byte (file_lock.h).
#include <windows.h>

#include "platform/error_text_windows.h"
#include "platform/file_lock.h"

namespace zurt {

Result<FileLock> FileLock::Try(const std::string& path, Mode mode) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // A file another account made may be read-only to this one: LockFileEx
  // needs only read access.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + path + ": " + SystemErrorText(GetLastError()));
  OVERLAPPED at{};
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(h, flags, 0, 1, 0, &at)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return FileLock(kNone);
    return Fail("lock " + path + ": " + SystemErrorText(err));
  }
  return FileLock(reinterpret_cast<intptr_t>(h));
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing the handle lets go of its lock
  handle_ = kNone;
}

}  // namespace zurt
