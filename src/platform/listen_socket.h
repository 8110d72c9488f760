// Options of a listening socket that owns its port alone.
//
// A listener must fail when another process already listens on its port,
// instead of sharing it: SO_REUSEADDR only (restarts need not wait for old
// connections in TIME_WAIT, but no SO_REUSEPORT), and SO_EXCLUSIVEADDRUSE
// on Windows, where SO_REUSEADDR alone would let another socket take it.
#pragma once

#include <cstdint>

namespace zurt {

// `sock` is a native socket handle, before bind.
void SetExclusiveListenOptions(intptr_t sock);

}  // namespace zurt
