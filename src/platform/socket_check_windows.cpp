/*
 * Asks WSAPoll with a zero timeout; a socket that cannot be checked counts as unfit.
 */
#include "platform/socket_check.h"

#include <winsock2.h>

namespace zurt {

bool SocketHasInputOrClosed(intptr_t sock) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(sock);
  p.events = POLLRDNORM;
  int n = WSAPoll(&p, 1, 0);
  if (n == SOCKET_ERROR) return true;
  return (p.revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace zurt
