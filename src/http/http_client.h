// HTTP(S) exchanges with a remote service: one request, the whole answer,
// and a time limit for all of it (connecting, sending, receiving).
//
// DoHttp makes a connection for one exchange and closes it. An HttpSession
// keeps its connection (and its TLS session) open between exchanges, so a
// stream of requests to one service pays the TCP and TLS handshakes once.
// Used by the cloud client (qelvan.h) and by the API-key validation of the
// location endpoints. Only http and https addresses are accepted, and an
// address must carry its scheme: "host/path" is refused rather than guessed.
// Redirects are not followed. Certificates are checked against the system's
// store; `ExtraCAFile` adds the certificates of a PEM bundle to that store
// for one exchange (it never replaces the store).
//
// An answer body is read up to `MaxBodyBytes`: past it the exchange stops
// (the connection is dropped, nothing more is read), so a service cannot
// make us hold more. An answer that declares a larger length is stopped
// after its first kTooLargeKeptBytes; either way the response is marked
// TooLarge and keeps only those first bytes, for the caller to say what it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/errors.h"

namespace zurt {

// Every exchange with the cloud service or the download host is limited to this.
inline constexpr long kExchangeTimeoutSeconds = 30;
// What a TooLarge response keeps of its body.
inline constexpr size_t kTooLargeKeptBytes = 64 * 1024;

struct HttpRequest {
  std::string Method = "GET";  // GET sends no body; any other method sends Body
  std::string URL;             // absolute http:// or https:// address
  std::string Body;
  // Sent as given, names included (no other header of ours is added).
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string ExtraCAFile;  // optional PEM bundle trusted besides the system store
  long TimeoutSeconds = kExchangeTimeoutSeconds;
  size_t MaxBodyBytes = 0;            // 0: no limit (of an answer asked compressed: its decoded bytes)
  bool GzipBody = false;              // Body goes gzip-compressed, with "Content-Encoding: gzip"
  bool AcceptGzip = false;            // asks "Accept-Encoding: gzip"; such an answer is decoded here
  int64_t MaxSendBytesPerSecond = 0;  // the upload's pace on the wire; 0: as fast as it goes
};

struct HttpResponse {
  int Status = 0;    // 0 when no answer head arrived
  std::string Body;  // the body read, even when reading it failed half-way
  Error Err;         // empty when the whole answer was read
  // The body passed MaxBodyBytes (Err says so, Body holds its first
  // kTooLargeKeptBytes); BodyBytes is its declared length, or -1 when it
  // declared none (it was then stopped at the limit).
  bool TooLarge = false;
  int64_t BodyBytes = -1;

  // The request was answered but the body could not be read to its end.
  bool BodyFailed() const { return !Err.ok() && Status != 0; }
};

// Runs the exchange on a connection of its own. Never throws; never logs
// (callers decide what to report). Error texts look like:
// GET "https://host/path": <what went wrong>.
HttpResponse DoHttp(const HttpRequest& req);

// One kept-alive connection for a stream of exchanges, made by the first one
// and reused by the next ones to the same host while it lives. A connection
// the server has closed is noticed before the next request and replaced by a
// new one. Our code never sends a request twice; libcurl itself sends it once
// more, on a new connection, when a reused connection closes before any byte
// of the answer has arrived (what a server closing an idle connection does).
// One exchange at a time: concurrent calls wait for each other, so a session
// belongs to one routine, not to a set of threads.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // As DoHttp, on the kept connection. ExtraCAFile is not meant for a
  // session: a connection is only verified when it is made.
  HttpResponse Do(const HttpRequest& req);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace zurt
