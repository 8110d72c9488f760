// gzip bodies (RFC 1952) for HTTP exchanges: a request body sent with
// "Content-Encoding: gzip" to a service that accepts it. Answers need
// nothing here: libcurl decodes those it asked for with Accept-Encoding.
#pragma once

#include <string>
#include <string_view>

#include "utils/errors.h"

namespace zurt {

// `data` compressed as one gzip member at zlib's default level.
Result<std::string> GzipCompress(std::string_view data);

}  // namespace zurt
