// The one rule every JSON text of this system shares with its writers that
// sit below the JSON library (the platform layer): <, > and & inside strings
// are written as \u003c, \u003e and \u0026, so that XML carried in a JSON
// string never looks like markup to whatever relays it.
#pragma once

#include <string>

namespace zurt {

// Replaces <, > and & with their \u escapes. Safe on any JSON text, since
// those characters can only occur inside strings.
inline std::string EscapeJsonMarkup(const std::string& jsonText) {
  std::string out;
  out.reserve(jsonText.size());
  for (char c : jsonText) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zurt
