// A zero-wait look at a connected socket, for pooled connections that sat
// idle: a socket with input waiting, a closed peer or a pending error is no
// longer fit for a request/response protocol, because nothing was asked.
#pragma once

#include <cstdint>

namespace zurt {

// True when `sock` (a native socket handle) has something to read, was
// closed by the peer or is in error. Never blocks.
bool SocketHasInputOrClosed(intptr_t sock);

}  // namespace zurt
