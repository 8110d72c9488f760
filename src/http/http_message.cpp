/*
 * Looks headers up by a linear scan that ignores letter case, shared by both Header methods, and
 * decodes %XX escapes in a single pass.
 */
#include "http/http_message.h"

#include "base/ascii.h"

namespace zurt {
namespace {

// The pointer refers into `headers`, so it holds only until that list changes; null means no
// match.
const std::string* find(const HttpHeaders& headers, const std::string& name) {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return &v;
  }
  return nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first header named `name` (any letter case); "" when there is none.
std::string valueOf(const HttpHeaders& headers, const std::string& name) {
  const std::string* v = find(headers, name);
  return v ? *v : std::string();
}

}  // namespace

std::string Request::Header(const std::string& name) const { return valueOf(headers, name); }

void Response::SetHeader(const std::string& name, const std::string& value) {
  for (auto& [n, v] : headers) {
    if (EqualFold(n, name)) {
      // Overwriting in place keeps the header's position; a later duplicate, if the list has one,
      // stays untouched.
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string Response::Header(const std::string& name) const { return valueOf(headers, name); }

void Response::SetContent(std::string text, const std::string& contentType) {
  body = std::move(text);
  SetHeader("Content-Type", contentType);
}

std::string DecodePercent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2f" gives 2 * 16 + 15 = 47, '/'. Output is never rescanned: "%2541" becomes "%41", not
        // "A".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace zurt
