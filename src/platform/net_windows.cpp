/*
 * Binds a throwaway loopback socket, reads back its port and closes it, so the number is not
 * reserved for the caller.
 */
#include "platform/net.h"

#include <winsock2.h>

#include <mutex>

namespace zurt {

int FreeLoopbackPort() {
  // Winsock must be started once per process before any socket call.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes bind pick an unused port; getsockname then overwrites addr with the real one.
  addr.sin_port = 0;
  int port = 0;
  int len = sizeof(addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  closesocket(s);
  return port;
}

}  // namespace zurt
