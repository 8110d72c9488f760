/*
 * Claims the port exclusively before bind, so a later SO_REUSEADDR socket cannot bind it too.
 */
#include "platform/listen_socket.h"

#include <winsock2.h>

namespace zurt {

void SetExclusiveListenOptions(intptr_t sock) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof(yes));
}

}  // namespace zurt
