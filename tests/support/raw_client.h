// A plain TCP client on loopback for the server tests: sends bytes as
// given (half a head, a body that never ends) and reads with a time limit,
// so a test can act as a slow, idle or hostile client. Reads are made on
// one thread at a time; Send may run on another thread meanwhile.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>

#include <boost/asio.hpp>

namespace zurt::test {

class RawClient {
 public:
  explicit RawClient(int port) : socket_(context()) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    connected_ = !ec;
  }

  bool connected() const { return connected_; }

  // False once the peer has closed or reset the connection.
  bool Send(const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
    return !ec;
  }

  void ShutdownSend() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }

  // Reads until the peer closes (closed() turns true) or `limit` passes.
  std::string ReadUntilClosed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && readSome(deadline)) {
    }
    return take(received_.size());
  }

  // One whole answer: the head and a body of its Content-Length; "" when
  // it has not come within `limit`.
  std::string ReadAnswer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t headEnd = received_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const size_t whole = headEnd + 4 + contentLength(received_.substr(0, headEnd));
        if (received_.size() >= whole) return take(whole);
      }
      if (closed_ || !readSome(deadline)) return "";
    }
  }

  bool closed() const { return closed_; }

  // The status code of an answer ("HTTP/1.1 413 ..." -> 413), 0 if none.
  static int Status(const std::string& answer) {
    return answer.size() > 12 && answer.compare(0, 5, "HTTP/") == 0 ? std::atoi(answer.c_str() + 9) : 0;
  }
  static std::string Body(const std::string& answer) {
    const size_t headEnd = answer.find("\r\n\r\n");
    return headEnd == std::string::npos ? "" : answer.substr(headEnd + 4);
  }

 private:
  static size_t contentLength(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }

  // One read bounded by the deadline; false when nothing came in time.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    bool done = false;
    char buf[65536];
    socket_.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code ec, size_t n) {
      done = true;
      received_.append(buf, n);
      if (ec && ec != boost::asio::error::operation_aborted) closed_ = true;
    });
    boost::asio::io_context& ioc = context();
    ioc.restart();
    ioc.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    if (!done) {
      socket_.cancel();
      ioc.restart();
      ioc.run();  // lets the cancelled read finish before buf goes
      return false;
    }
    return true;
  }

  std::string take(size_t n) {
    std::string out = received_.substr(0, n);
    received_.erase(0, n);
    return out;
  }

  // One context for all clients (a context holds descriptors of its own,
  // and tests open hundreds of clients); reads run on the test's thread.
  static boost::asio::io_context& context() {
    static boost::asio::io_context ioc;
    return ioc;
  }

  boost::asio::ip::tcp::socket socket_;
  std::string received_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace zurt::test
