// Text placed into an HTML page: the five characters that could end a text
// or an attribute value become entities, so a foreign text is never markup.
#pragma once

#include <string>

namespace zurt {

std::string EscapeHtml(const std::string& text);

}  // namespace zurt
