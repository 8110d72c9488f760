// The delay proxy as the benchmarks use it: a link of a given round trip and
// rate. Only lower bounds of time are checked (a busy machine may make
// anything slower, never faster).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio.hpp>

#include "delayproxy/delay_proxy.h"

namespace zurt {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server on loopback that reads `expect` bytes from one connection and
// answers one byte.
struct SinkServer {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::thread thread;

  explicit SinkServer(size_t expect) {
    thread = std::thread([this, expect] {
      tcp::socket s = acceptor.accept();
      std::string buf(expect, '\0');
      asio::read(s, asio::buffer(buf));
      asio::write(s, asio::buffer("k", 1));
    });
  }
  ~SinkServer() { thread.join(); }
  int Port() const { return acceptor.local_endpoint().port(); }
};

// Sends `bytes` through the proxy and waits for the one-byte answer.
Clock::duration Exchange(DelayProxy& proxy, size_t bytes) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(proxy.Port())));
  const auto start = Clock::now();
  asio::write(s, asio::buffer(std::string(bytes, 'x')));
  char answer = 0;
  asio::read(s, asio::buffer(&answer, 1));
  EXPECT_EQ(answer, 'k');
  return Clock::now() - start;
}

TEST(DelayProxy, CarriesBytesAtTheRateAndAfterTheDelay) {
  struct Case {
    std::chrono::microseconds oneWay;
    long long bitsPerSecond;
    size_t bytes;
    Clock::duration atLeast;
  };
  const Case cases[] = {
      // 1 MiB at 8 Mbit/s: 1.05 s on the wire, plus the handshake and two delays.
      {0us, 8'000'000, 1 << 20, 1048ms},
      {20ms, 8'000'000, 1 << 20, 1048ms + 3 * 20ms + 20ms},
      // Without a limit only the delays: the handshake's round trip and the answer's way back.
      {30ms, 0, 4096, 3 * 30ms + 30ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bitsPerSecond) + " bit/s, " + std::to_string(c.oneWay.count()) + " us");
    SinkServer server(c.bytes);
    DelayProxy proxy(server.Port(), c.oneWay);
    proxy.LimitRate(c.bitsPerSecond);
    EXPECT_GE(Exchange(proxy, c.bytes), c.atLeast);
    EXPECT_EQ(proxy.BytesUp(), static_cast<long long>(c.bytes));
    EXPECT_EQ(proxy.BytesDown(), 1);
  }
}

}  // namespace
}  // namespace zurt
