// A TCP proxy on loopback that holds every byte for a fixed time in each
// direction, so that a program talking to a local server sees the round
// trips of a wide-area link: a round trip of 2 x `oneWay` per exchange, and
// one more round trip before the first byte of a new connection moves, as
// the TCP handshake costs over a real link. It counts the connections it
// accepted, and can drop them all as a server closing its connections does.
// For benchmarks and tests; it listens on 127.0.0.1 only.
#pragma once

#include <chrono>
#include <memory>

namespace zurt {

class DelayProxy {
 public:
  // Listens on a free port of 127.0.0.1 and forwards to 127.0.0.1:targetPort.
  DelayProxy(int targetPort, std::chrono::microseconds oneWay);
  ~DelayProxy();  // closes the listener and every connection
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int Port() const;
  int ConnectionsAccepted() const;
  // Closes every open connection on both sides.
  void CloseAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zurt
