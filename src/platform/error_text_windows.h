// The system's text for a Windows error code (a GetLastError value or an
// HRESULT), for the Windows platform files: UTF-8, without the line break
// and full stop the system ends it with; "error N" when it has none.
#pragma once

#include <windows.h>

#include <string>

#include "platform/utf16_windows.h"

namespace zurt {

inline std::string SystemErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 && buf ? Utf8FromWide(buf, n) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace zurt
