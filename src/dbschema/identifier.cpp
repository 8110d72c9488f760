/*
 * Tests names byte by byte against an ASCII whitelist and shortens text for messages without
 * splitting a UTF-8 character.
 */
#include "dbschema/identifier.h"

#include "utils/utf8.h"

namespace zurt {

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifier) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::string ShownText(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = 0;
  char32_t cp;
  while (end < text.size()) {
    const size_t n = utf8::Decode(text, end, cp);
    // A byte that does not decode counts as one, so the loop also advances on malformed text.
    if (end + (n ? n : 1) > maxBytes) break;
    end += n ? n : 1;
  }
  return std::string(text.substr(0, end)) + "...";
}

}  // namespace zurt
