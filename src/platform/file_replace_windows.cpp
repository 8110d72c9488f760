// Windows file replacement and flush (file_replace.h).
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/error_text_windows.h"
#include "platform/file_replace.h"

namespace zurt {
namespace {

Error winFail(const std::string& what, const std::string& path) {
  return Fail(what + " " + path + ": " + SystemErrorText(GetLastError()));
}

// Writes `content` to a temp file beside `path` (flushed to disk when
// `durable`) and moves it over `path`. The frequent replacements use the one
// temp name PATH.tmp, as on POSIX.
Error replace(const std::string& path, const std::string& content, bool durable) {
  std::string tmp = path + ".tmp" + (durable ? std::to_string(GetCurrentProcessId()) : "");
  HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winFail("open", tmp);
  DWORD written = 0;
  BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && (!durable || FlushFileBuffers(h));
  Error err = ok ? Error() : winFail("write", tmp);
  CloseHandle(h);
  if (!ok) {
    DeleteFileA(tmp.c_str());
    return err;
  }
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExA(tmp.c_str(), path.c_str(), flags)) {
    err = winFail("rename", tmp);
    DeleteFileA(tmp.c_str());
    return err;
  }
  return {};
}

// FlushFileBuffers on a handle opened for writing; a directory is opened
// with backup semantics, as Windows requires for a directory handle.
Error flush(const std::string& path, DWORD extraFlags) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | extraFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winFail("open", path);
  Error err = FlushFileBuffers(h) ? Error() : winFail("flush", path);
  CloseHandle(h);
  return err;
}

}  // namespace

Error WriteFileAtomic(const std::string& path, const std::string& content, int /*mode*/) {
  return replace(path, content, true);
}

// The access list comes from the folder (see private_dir.h), as for any file.
Error WriteFileAtomicWithMode(const std::string& path, const std::string& content, int /*mode*/) {
  return replace(path, content, true);
}

// Nothing is kept open here: a handle held open would stand in the way of
// the move that replaces the file.
Error FileRewriter::Rewrite(const std::string& path, const std::string& content, int /*mode*/) {
  return replace(path, content, false);
}

void FileRewriter::Release() {}

// A move without MOVEFILE_REPLACE_EXISTING refuses an existing target.
Result<bool> CreateFileOnce(const std::string& path, const std::string& content, int /*mode*/) {
  static std::atomic<unsigned> calls{0};  // threads of one process never share a temp name
  std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "." + std::to_string(calls++);
  HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winFail("open", tmp);
  DWORD written = 0;
  BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && FlushFileBuffers(h);
  Error err = ok ? Error() : winFail("write", tmp);
  CloseHandle(h);
  if (!ok) {
    DeleteFileA(tmp.c_str());
    return err;
  }
  if (MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = GetLastError();
  err = winFail("rename", tmp);
  DeleteFileA(tmp.c_str());
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return err;
}

// NTFS journals the rename itself; flushing the directory only hurries its
// journal entry to the disk. Not every file system or account allows a
// directory handle to be flushed, so that step is done where it can be and
// its failure is not one of the file's.
Error SyncFileAndDirectory(const std::string& path) {
  if (Error err = flush(path, 0); !err.ok()) return err;
  std::string dir = std::filesystem::path(path).parent_path().string();
  (void)flush(dir.empty() ? "." : dir, FILE_FLAG_BACKUP_SEMANTICS);  // best effort, as said above
  return {};
}

}  // namespace zurt
