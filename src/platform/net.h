// Small network helpers.
#pragma once

namespace zurt {

// A TCP port on 127.0.0.1 that was free when asked (0 on failure).
int FreeLoopbackPort();

}  // namespace zurt
