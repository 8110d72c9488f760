// Comparing secrets (API keys) in time that does not depend on where they
// first differ, so a client timing the answers learns nothing of a key
// from the keys it tries.
#pragma once

#include <cstddef>
#include <string_view>

namespace zurt {

// Equal bytes and length. Runs over every byte of `given` (the text the
// client chose) whatever `secret` holds; only the length of `given` shows.
inline bool ConstantTimeEquals(std::string_view secret, std::string_view given) {
  unsigned char diff = secret.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    const unsigned char s = secret.empty() ? 0 : static_cast<unsigned char>(secret[i % secret.size()]);
    diff |= static_cast<unsigned char>(s ^ static_cast<unsigned char>(given[i]));
  }
  // Read through a volatile so the loop is never cut short at the first difference.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace zurt
