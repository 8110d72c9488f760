// Code-page conversion through the Windows code-page tables (codepage.h).
#include <windows.h>

#include "platform/codepage.h"
#include "platform/utf16_windows.h"

namespace zurt {

bool CodePageKnown(unsigned codePage) { return IsValidCodePage(codePage) != 0; }

Result<std::string> CodePageToUtf8(unsigned codePage, std::string_view bytes) {
  if (!CodePageKnown(codePage)) return Fail("pagina de codigos " + std::to_string(codePage) + " desconocida");
  if (bytes.empty()) return std::string();
  // Without MB_ERR_INVALID_CHARS undefined bytes come back as U+FFFD (or the
  // code page's own default character).
  const int inLen = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), inLen, nullptr, 0);
  if (n <= 0) return Fail("no se pudo convertir desde la pagina de codigos " + std::to_string(codePage));
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), inLen, wide.data(), n);
  return Utf8FromWide(wide);
}

}  // namespace zurt
