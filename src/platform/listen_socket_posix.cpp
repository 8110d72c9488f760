/*
 * Turns on SO_REUSEADDR alone, which on Linux still refuses a second live listener.
 */
#include "platform/listen_socket.h"

#include <sys/socket.h>

namespace zurt {

void SetExclusiveListenOptions(intptr_t sock) {
  int yes = 1;
  setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

}  // namespace zurt
