// JSON text as this system writes it.
//
// Every JSON document the system produces (cloud messages, status files,
// API answers) goes through DumpJson, so that they all agree on two points:
// the characters <, > and & inside strings are written as \u003c, \u003e and
// \u0026 (XML documents travel inside JSON strings and must not look like
// markup to whatever relays them), and bytes that are not valid UTF-8 are
// written as U+FFFD instead of failing the whole document.
//
// Key order is the value's own: nlohmann::ordered_json keeps insertion order
// (records), nlohmann::json keeps keys sorted (maps).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/json_markup.h"

namespace zurt {

// indent < 0: compact, one line. indent >= 0: that many blanks per level.
// Never throws.
std::string DumpJson(const nlohmann::json& value, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace zurt
