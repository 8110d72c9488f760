// Standard base64 (RFC 4648 alphabet, with padding), used to carry arbitrary
// bytes inside the JSON messages of the plug-in protocol.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zurt {

std::string Base64Encode(std::string_view bytes);

// nullopt when `text` is not valid padded base64 (wrong length, a character
// outside the alphabet, misplaced padding).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace zurt
