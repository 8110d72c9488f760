// Windows removal (remove_file.h). Both steps go through one handle opened
// for DELETE and sharing everything, so it works beside the log writers'
// append handles (which share delete), and the file renamed is the file
// deleted. Backup semantics and the reparse-point flag open a link to a
// directory itself, which the clean-up counts as a file.
#include "platform/remove_file.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/error_text_windows.h"

namespace zurt {
namespace {

Error winFail(const std::string& path, DWORD code) { return Fail("remove " + path + ": " + SystemErrorText(code)); }

// The name gone as the call returns, even with other handles open (NTFS on
// Windows 10 1607 and later); false where the system or file system does
// not offer it. The build targets Windows 7, whose headers lack these
// names: the values are the system's own.
bool deletePosix(HANDLE h) {
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDelete = 0x1, kPosixSemantics = 0x2;
  struct {
    DWORD Flags;
  } info{kDelete | kPosixSemantics};
  return SetFileInformationByHandle(h, kDispositionInfoEx, &info, sizeof info) != 0;
}

// Moves the open file to a name of its own in the same folder (a rename
// within a volume is allowed with other handles open); the old name is
// free from then on.
bool moveAside(HANDLE h, const std::string& path) {
  static std::atomic<unsigned> calls{0};
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return false;
  // The rename takes a full path; the name ends in the process and the
  // call, so two clean-ups never pick the same one.
  const std::string aside =
      full.string() + ".removing." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(calls++);
  std::vector<WCHAR> wide(aside.size() + 1);
  const int n = MultiByteToWideChar(CP_ACP, 0, aside.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  if (n <= 0) return false;
  const DWORD nameBytes = static_cast<DWORD>((n - 1) * sizeof(WCHAR));
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = nameBytes;
  std::memcpy(info->FileName, wide.data(), nameBytes);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())) != 0;
}

}  // namespace

Error RemoveFileNow(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winFail(path, GetLastError());
  Error err;
  if (!deletePosix(h)) {
    // Classic semantics: the delete takes effect when the last handle
    // closes, and until then the name is taken unless the file moved. A
    // file that cannot move is still deleted, the classic way.
    (void)moveAside(h, path);
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose))
      err = winFail(path, GetLastError());
  }
  CloseHandle(h);
  return err;
}

}  // namespace zurt
