#include "utils/json_text.h"

namespace zurt {

template <typename Json>
static std::string dump(const Json& value, int indent) {
  // error_handler_t::replace makes dump total: invalid UTF-8 becomes U+FFFD.
  return EscapeJsonMarkup(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string DumpJson(const nlohmann::json& value, int indent) { return dump(value, indent); }
std::string DumpJson(const nlohmann::ordered_json& value, int indent) { return dump(value, indent); }

}  // namespace zurt
