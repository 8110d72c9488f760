// Plug-in stdio takeover on Windows: the protocol keeps non-inheritable
// duplicates of the standard input and output handles; the process's
// standard output handle and the C runtime's descriptor 1 are then pointed
// at standard error, and standard input at NUL.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "platform/handle_pipe_windows.h"
#include "platform/plugin_stdio.h"

namespace zurt {
namespace {

Result<HANDLE> PrivateCopy(DWORD stdId, const char* what) {
  HANDLE h = GetStdHandle(stdId);
  if (!h || h == INVALID_HANDLE_VALUE) return Fail(std::string(what) + ": no existe");
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return LastError(what);
  }
  return copy;
}

}  // namespace

Result<ProtocolStdio> TakeStdioForProtocol() {
  std::cout.flush();
  std::fflush(stdout);
  Result<HANDLE> in = PrivateCopy(STD_INPUT_HANDLE, "stdin");
  if (!in.ok()) return in.error();
  Result<HANDLE> out = PrivateCopy(STD_OUTPUT_HANDLE, "stdout");
  if (!out.ok()) {
    CloseHandle(*in);
    return out.error();
  }
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  _dup2(_fileno(stderr), _fileno(stdout));
  HANDLE null =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) SetStdHandle(STD_INPUT_HANDLE, null);
  int nullFd = _open("NUL", _O_RDONLY);
  if (nullFd >= 0) {
    _dup2(nullFd, _fileno(stdin));
    _close(nullFd);
  }
  ProtocolStdio s;
  s.in = std::make_unique<HandlePipe>(*in);
  s.out = std::make_unique<HandlePipe>(*out);
  return s;
}

}  // namespace zurt
