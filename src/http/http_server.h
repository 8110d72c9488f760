// The HTTP/1.1 server under zurtsync-http: a few threads, each with its
// own I/O context, each reading, handling and answering the requests of
// the connections it owns.
//
//   HttpServer server(service, ServerLimits{});
//   if (Error err = server.Listen(8080); !err.ok()) ...;
//   server.Serve();  // blocks until Stop()
//
// A request is read, handed to the service and answered on one thread,
// with no hand-off on the way: each hand-off between threads costs kernel
// calls and context switches per request, more than the rest of the work.
// So the service runs on the thread that read the request, and while it
// runs (a MySQL statement, say) the other connections of that thread wait;
// connections are spread over `threads` threads (as many as the requests
// that may wait on MySQL at once) and a new one goes to the thread with
// the fewest. An idle or slow connection costs a socket and a buffer,
// never a thread.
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
//   rest into memory (Received::BodyTooLarge);
// - the bodies held at once over all connections stay within
//   bodyBudgetBytes: a body whose Content-Length (or next 1 MiB of chunks)
//   would pass it is refused (Received::Busy) without reading on;
// - a target with a control character, raw or %-encoded, is refused
//   (Received::BadHead), so no handler ever echoes one into a header; the
//   answer's headers are written only when their names are tokens and
//   their values free of control characters (others are dropped).
// Before a body is read the service sees the head (AdmitHead) and may
// answer at once: the body is then never read, and the connection closes
// after the answer.
// Time limits are enforced by a sweep of each thread's connections, a few
// times per shortest limit (at least once a second), so a connection is
// closed at most that much after its limit.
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
  size_t bodyBudgetBytes = 0;  // 0: no budget
  int threads = 4;             // each reads, handles and answers its connections' requests
};

// How a request arrived.
enum class Received {
  Whole,         // head and body read
  BodyTooLarge,  // the body is over the limit; it was not read
  Busy,          // the body would pass the budget of bodies in flight; it was not read
  BodyFailed,    // the body could not be read (the client left or was too slow)
  HeadTooLarge,  // the head is over the size or field-count limit
  BadHead,       // the head is not HTTP
};

class HttpService {
 public:
  virtual ~HttpService() = default;
  // Fills `res` for `req`; runs on the server thread that read the request,
  // several at once on different threads. Only when `received` is Whole
  // does req.body hold the whole body.
  virtual void Serve(const Request& req, Received received, Response& res) = 0;
  // Called for a request that arrives in parts, once its head is in and
  // before any of its body is read, with req.body empty. False when `res`
  // holds the answer already: the body is never read, Serve is not called,
  // and a connection whose request had a body to come closes after the
  // answer. A request that arrived whole at once goes straight to Serve,
  // which must therefore make the same checks.
  virtual bool AdmitHead(const Request& req, Response& res) { return true; }
};

class HttpServer {
 public:
  HttpServer(HttpService& service, ServerLimits limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every IPv4 interface at `port`, owning the port alone.
  Error Listen(int port);
  // Serves on the server's threads until Stop(); call after Listen.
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
