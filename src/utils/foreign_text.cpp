#include "utils/foreign_text.h"

namespace zurt {

std::string CutForeign(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  // Back off the continuation bytes of a character the cut would split (at
  // most three: a longer run is not UTF-8 and is cut where it falls).
  for (int k = 0; k < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++k) --end;
  std::string out(text.substr(0, end));
  out += "...[cortado: " + std::to_string(text.size()) + " bytes]";
  return out;
}

}  // namespace zurt
