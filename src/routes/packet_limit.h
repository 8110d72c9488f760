// The largest event document one INSERT can carry to the MySQL server.
//
// The server refuses a statement longer than its max_allowed_packet; an
// event body is sent whole as one parameter, so a body that cannot fit is
// refused before it is stored (413) instead of failing in the insert (500).
// The limit is the server's max_allowed_packet less room for the statement
// and the packet framing around the value, asked of the server named by
// the configuration over a connection of its own.
#pragma once

#include <cstddef>

#include "app/config.h"
#include "utils/errors.h"

namespace zurt {

inline constexpr size_t kStatementRoom = 1024;

Result<size_t> EventBodyLimit(const MySqlSettings& mysql);

}  // namespace zurt
