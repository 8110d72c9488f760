// Reading fields of JSON documents that come from outside: keys are matched
// as every JSON reader of this system does (utils/json_fields.h), and a
// value of the wrong type reads as absent rather than throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/json_fields.h"

namespace zurt::cloud {

using zurt::FindField;  // utils/json_fields.h

// A string member; numbers are accepted and written in decimal.
std::optional<std::string> TextField(const nlohmann::json& obj, std::string_view key);

// An integer member; a string of decimal digits is accepted too.
std::optional<int64_t> IntField(const nlohmann::json& obj, std::string_view key);

}  // namespace zurt::cloud
