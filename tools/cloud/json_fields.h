// Reading fields of JSON documents that come from outside: keys are matched
// without regard to letter case, as every JSON reader of this system does,
// and a value of the wrong type reads as absent rather than throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zurt::cloud {

// The member of `obj` whose key equals `key` ignoring case (an exact match
// wins), or nullptr when `obj` is not an object or has no such key.
const nlohmann::json* FindField(const nlohmann::json& obj, std::string_view key);

// A string member; numbers are accepted and written in decimal.
std::optional<std::string> TextField(const nlohmann::json& obj, std::string_view key);

// An integer member; a string of decimal digits is accepted too.
std::optional<int64_t> IntField(const nlohmann::json& obj, std::string_view key);

}  // namespace zurt::cloud
