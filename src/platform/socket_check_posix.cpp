/*
 * Polls once with a zero timeout, repeating only after an interrupting signal; a failed poll
 * counts as unfit.
 */
#include "platform/socket_check.h"

#include <poll.h>

#include <cerrno>

namespace zurt {

bool SocketHasInputOrClosed(intptr_t sock) {
  pollfd p{static_cast<int>(sock), POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return true;
  return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace zurt
