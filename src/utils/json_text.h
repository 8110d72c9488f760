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

namespace zurt {

// indent < 0: compact, one line. indent >= 0: that many blanks per level.
// Never throws.
std::string DumpJson(const nlohmann::json& value, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& value, int indent = -1);

// Replaces <, > and & with their \u escapes. Safe on any JSON text, since
// those characters can only occur inside strings. Inline so that the
// platform layer, which sits below this library, can use it too.
inline std::string EscapeJsonMarkup(const std::string& jsonText) {
  std::string out;
  out.reserve(jsonText.size());
  for (char c : jsonText) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zurt
