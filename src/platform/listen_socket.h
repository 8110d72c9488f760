// Options for a server's listening socket that make a port belong to one
// process: a second server asked to listen on a port already in use must
// fail to bind instead of sharing it (load-balanced SO_REUSEPORT would send
// part of the clients to the wrong process). A port left in TIME_WAIT by a
// process that just ended can still be bound again at once.
#pragma once

#include <cstdint>

namespace zurt {

// Applies those options to `sock` (a native socket handle, not yet bound).
void SetExclusiveListenOptions(intptr_t sock);

}  // namespace zurt
