// Windows private folders (private_dir.h): the folder inherits the access
// list of the installation folder, which the setup program restricts.
#include <windows.h>

#include "platform/error_text_windows.h"
#include "platform/private_dir.h"

namespace zurt {

Error EnsurePrivateDir(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return {};
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return {};
  return Fail("mkdir " + path + ": " + SystemErrorText(code));
}

}  // namespace zurt
