/*
 * Looks up a member with FindField and converts it leniently between text and integer, giving
 * nullopt when it is missing or does not fit.
 */
#include "json_fields.h"

#include <charconv>

#include "utils/json_fields.h"

namespace zurt::cloud {

namespace {}  // namespace

// Only integers are converted: 12 reads as "12", while 1.5, true and null read as absent.
std::optional<std::string> TextField(const nlohmann::json& obj, std::string_view key) {
  const auto* v = FindField(obj, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_integer()) return v->dump();
  return std::nullopt;
}

std::optional<int64_t> IntField(const nlohmann::json& obj, std::string_view key) {
  const auto* v = FindField(obj, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    int64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole string must be consumed: "12" and "-5" pass, while "12a", "+5", an empty string or
    // a number beyond 64 bits read as absent.
    if (ec == std::errc() && end == s.data() + s.size() && !s.empty()) return n;
  }
  return std::nullopt;
}

}  // namespace zurt::cloud
