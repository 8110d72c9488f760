// A reader of plain HTTP/1.x requests that are wholly in a buffer, for the
// server's common case: the general parser's work per request (its state
// machine, a node allocated for every header) costs more than reading such
// a request.
//
// It takes only a request line `METHOD SP TARGET SP HTTP/1.0|1.1 CRLF` (an
// upper-case method, a target of visible ASCII), header lines `Name:
// value CRLF` (token names; values of visible ASCII, space and tab, blanks
// around them dropped), the empty line, and a body of exactly its one
// Content-Length, all within the limits. It declines (std::nullopt)
// anything else: a request not yet whole, Transfer-Encoding, Expect,
// Connection or Upgrade headers, a repeated or unusual Content-Length, a
// folded line, a head or body over its limit, another version. Whatever it
// declines the general parser reads, so every refusal and keep-alive rule
// stays that parser's; what it takes, that parser reads alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zurt {

struct SimpleRequestLimits {
  size_t maxHeaderBytes;  // the head, request line included
  size_t maxHeaderCount;
  size_t maxBodyBytes;
};

// Views into the buffer that was read.
struct SimpleRequest {
  std::string_view method, target;
  int version = 11;  // 10 or 11
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view body;
  size_t size = 0;  // bytes of the buffer the request takes, head and body
};

std::optional<SimpleRequest> ReadSimpleRequest(std::string_view buffer, const SimpleRequestLimits& limits);

}  // namespace zurt
