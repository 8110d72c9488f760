// Plain identifiers: the only table, column and index names that outside
// input (event documents, schema documents) may bring into SQL. Every name
// the ERP uses is one, the monthly CFDI tables included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zurt {

// MySQL's longest table, column or index name.
inline constexpr size_t kMaxIdentifier = 64;

// 1 to 64 ASCII letters, digits or underscores.
bool IsPlainIdentifier(std::string_view name);

// A foreign text as a message shows it: up to `maxBytes` bytes, cut at a
// UTF-8 character boundary and then marked with "...".
std::string ShownText(std::string_view text, size_t maxBytes = kMaxIdentifier);

}  // namespace zurt
