// Finding a member of a JSON object the way every reader of this system
// does: keys match without regard to ASCII letter case, and of keys that
// differ only in case the one later in the document wins (as if each key
// were assigned in turn). Works with nlohmann::json and ordered_json.
#pragma once

#include <string_view>

#include "base/ascii.h"

namespace zurt {

// The member of `obj` under `key` in any letter case, or nullptr when `obj`
// is not an object or has no such member.
template <typename Json>
const Json* FindField(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

}  // namespace zurt
