// Strict UTF-8 decoding: overlong forms, surrogates and values above
// U+10FFFF are invalid. The event document code uses it to replace what it
// cannot write, to name invalid bytes and to count characters for fixed
// widths; the debug log uses it to escape parameter values.
#pragma once

#include <cstddef>
#include <string_view>

namespace zurt::utf8 {

// Decodes the sequence that starts at s[i]. Returns its length (1-4) and sets
// `cp`, or returns 0 when the bytes at i are not a valid sequence.
inline size_t Decode(std::string_view s, size_t i, char32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// Characters in `s`; each invalid byte counts as one.
inline size_t Length(std::string_view s) {
  size_t count = 0;
  char32_t cp;
  for (size_t i = 0; i < s.size(); ++count) {
    const size_t n = Decode(s, i, cp);
    i += n ? n : 1;
  }
  return count;
}

}  // namespace zurt::utf8
