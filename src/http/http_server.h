// The HTTP/1.1 server under zurtsync-http: asynchronous reads and writes on
// a few I/O threads, request handling on a pool of handler threads.
//
//   HttpServer server(service, ServerLimits{});
//   if (Error err = server.Listen(8080); !err.ok()) ...;
//   server.Serve();  // blocks until Stop()
//
// An idle or slow connection costs a socket and a buffer, never a thread:
// the I/O threads only read, parse and write, and a request is handed to
// the handler pool once its head and body are in, so a slow statement in a
// handler never stalls the reading of other connections.
//
// Limits that hold against any client (ServerLimits):
// - a request's head and body must arrive within requestTime, or the
//   connection is closed without an answer;
// - a keep-alive connection waits at most idleTime for its next request;
// - at most maxConnections are open: a new connection past the cap closes
//   the connection idle longest (one reading a request only when none is
//   idle; one being answered never);
// - a head over maxHeaderBytes or with more than maxHeaderCount fields is
//   refused (Received::HeadTooLarge);
// - a body over maxBodyBytes is refused as soon as that is known
//   (Content-Length, or the chunks received so far), without reading the
//   rest into memory (Received::BodyTooLarge).
// Every refusal still reaches the service, which writes the answer; the
// connection is then closed after discarding, for a short while, what the
// client still sends (so the client gets to read the answer).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "http/http_message.h"
#include "utils/errors.h"

namespace zurt {

struct ServerLimits {
  std::chrono::milliseconds requestTime = std::chrono::seconds(60);
  std::chrono::milliseconds idleTime = std::chrono::seconds(60);
  std::chrono::milliseconds writeTime = std::chrono::seconds(60);
  size_t maxConnections = 1000;
  size_t maxHeaderBytes = 64 * 1024;
  size_t maxHeaderCount = 100;
  size_t maxBodyBytes = 64u << 20;
  int ioThreads = 2;
  int handlerThreads = 16;
};

// How a request arrived.
enum class Received {
  Whole,         // head and body read
  BodyTooLarge,  // the body is over the limit; it was not read
  BodyFailed,    // the body could not be read (the client left or was too slow)
  HeadTooLarge,  // the head is over the size or field-count limit
  BadHead,       // the head is not HTTP
};

class HttpService {
 public:
  virtual ~HttpService() = default;
  // Fills `res` for `req`; runs on a handler thread. Only when `received`
  // is Whole does req.body hold the whole body.
  virtual void Serve(const Request& req, Received received, Response& res) = 0;
};

class HttpServer {
 public:
  HttpServer(HttpService& service, ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every IPv4 interface at `port`, owning the port alone.
  Error Listen(int port);
  // Serves on the I/O threads until Stop(); call after Listen.
  void Serve();
  // Safe from any thread, before or during Serve.
  void Stop();

  // Connections open now (for tests and metrics).
  size_t OpenConnections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zurt
