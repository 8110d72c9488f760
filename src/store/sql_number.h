// A whole decimal number read from a column the store's own tables keep:
// the text must be the number and nothing else (NULL reads as no number).
#pragma once

#include <charconv>
#include <cstdint>

#include "utils/db_mysql.h"

namespace zurt {

inline bool ReadSqlNumber(const SqlValue& v, int64_t& out) {
  if (!v) return false;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  return ec == std::errc() && end == v->data() + v->size();
}

}  // namespace zurt
