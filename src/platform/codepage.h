// Text in a Windows code page (the number a DBF header's language byte
// names: 1252, 850, 437, ...) converted to UTF-8.
//
// Bytes that the code page does not define become U+FFFD, so a value with a
// stray byte still reads. On POSIX the conversion goes through iconv (its
// "CPnnn" charsets), on Windows through the system's code-page tables.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zurt {

// Whether the system can convert from `codePage`.
bool CodePageKnown(unsigned codePage);

// `bytes` in `codePage` as UTF-8. Fails only when the code page is unknown.
Result<std::string> CodePageToUtf8(unsigned codePage, std::string_view bytes);

}  // namespace zurt
