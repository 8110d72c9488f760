/*
 * Looks words up in kVerbs and lays the same table out as help text, so both follow its rows.
 */
#include "supervisor/verbs.h"

#include <algorithm>

namespace zurt {

bool IsVerb(std::string_view word) {
  for (const Verb& v : kVerbs)
    if (v.name == word) return true;
  return false;
}

std::string VerbList() {
  size_t width = 0;
  for (const Verb& v : kVerbs) width = std::max(width, v.name.size());
  std::string out =
      "Uso: zurtsync [verbo]\n"
      "Sin verbo corre como servicio y mantiene en marcha zurtsync-http y zurtsync-eventos.\n"
      "Verbos:\n";
  for (const Verb& v : kVerbs) {
    out += "  ";
    out += v.name;
    // Pads to the longest name plus two: with "uninstall" (9), "stop" gets 7 blanks.
    out.append(width + 2 - v.name.size(), ' ');
    out += v.summary;
    out += '\n';
  }
  return out;
}

}  // namespace zurt
