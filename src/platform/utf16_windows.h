// UTF-8 (our side) to UTF-16 (the Windows API's side) and back, for the
// Windows platform files.
#pragma once

#include <windows.h>

#include <string>

namespace zurt {

inline std::string Utf8FromWide(const wchar_t* w, size_t len) {
  if (len == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
  return out;
}

inline std::string Utf8FromWide(const std::wstring& w) { return Utf8FromWide(w.data(), w.size()); }

inline std::wstring WideFromUtf8(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace zurt
