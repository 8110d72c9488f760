#include "utils/foreign_text.h"

namespace zurt {

std::string CutForeign(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  // A cut through a character moves back to its first byte. A run of more
  // than three continuation bytes is not UTF-8 and is cut where it falls.
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t start = end;
  for (int k = 0; k < 3 && start > 0 && continuation(start); ++k) --start;
  if (!continuation(start)) end = start;
  std::string out(text.substr(0, end));
  out += "...[cortado: " + std::to_string(text.size()) + " bytes]";
  return out;
}

std::string_view CutForeign(std::string_view text, std::string& storage, size_t limit) {
  if (text.size() <= limit) return text;
  storage = CutForeign(text, limit);
  return storage;
}

}  // namespace zurt
