// On Windows the line goes through the C runtime, whose text mode turns LF
// into CR LF: the lines stay exactly as the other writers of standard
// output print them. The request rates of a branch office do not need more.
#include "platform/stdout_line.h"

#include <windows.h>

#include <cstdio>

namespace zurt {

void WriteStdoutLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// NUL is a character device that, unlike a console, has no console mode.
bool StdoutIsNullDevice() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
         !GetConsoleMode(out, &mode);
}

}  // namespace zurt
