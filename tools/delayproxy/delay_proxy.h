// A TCP proxy on loopback that holds every byte for a fixed time in each
// direction, so that a program talking to a local server sees the round
// trips of a wide-area link: a round trip of 2 x `oneWay` per exchange, and
// one more round trip before the first byte of a new connection moves, as
// the TCP handshake costs over a real link. It counts the connections it
// accepted, and can drop them all as a server closing its connections does.
// It can also lose answers: after forwarding every n-th request of a kind,
// it closes that connection as soon as the answer starts back, so the server
// has done the request and the client never learns it (what a link that
// drops during the answer does). And it can carry the bytes at a link's
// rate: each direction is one wire shared by every connection, a chunk takes
// its size in bits over the rate to pass, and the delay starts when its last
// byte has passed. For benchmarks and tests; it listens on 127.0.0.1 only.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
  // From now on, the answer to every `every`-th request whose head starts
  // with `head` (such as "POST /path "), counted over all connections, is
  // lost as above; 0 stops it. Requests are told apart for clients that
  // wait for each answer before the next request on a connection and send
  // no "Expect: 100-continue" (the cloud client of the engine).
  void LoseAnswerEvery(int every, const std::string& head);
  int AnswersLost() const;
  // The request line ("GET /path?query HTTP/1.1") of every request so far,
  // in the order the client sent them, told apart as above.
  std::vector<std::string> RequestLines() const;
  // From now on each direction carries at most `bitsPerSecond` (shared by all
  // connections); 0 lifts the limit.
  void LimitRate(long long bitsPerSecond);
  // Bytes carried so far, client to server and server to client.
  long long BytesUp() const;
  long long BytesDown() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zurt
