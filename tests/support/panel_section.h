// The box of one location on the branch's status page (routes/panel.h):
// from its "<section" to its "</section>"; "" when the page has none.
#pragma once

#include <string>

namespace zurt::test {

inline std::string PanelSection(const std::string& html, const std::string& name) {
  const size_t at = html.find("data-ubicacion=\"" + name + "\"");
  if (at == std::string::npos) return "";
  const size_t begin = html.rfind("<section", at);
  return html.substr(begin, html.find("</section>", at) - begin);
}

}  // namespace zurt::test
