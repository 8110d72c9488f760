/*
 * Reads a request in one forward pass over the buffer: request line, header lines, then the body
 * by its length. The position only advances, and the first thing that does not fit returns nullopt
 * with nothing consumed, so the same bytes can be read again by another parser. Results are views,
 * so the buffer must stay unchanged while they are used.
 */
#include "http/simple_request.h"

#include <cstring>

#include "base/ascii.h"

namespace zurt {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so '\0' has to be excluded first.
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}
// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E).
bool IsVisible(char c) { return c > 0x20 && c < 0x7F; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Headers whose meaning the general parser decides (framing, 100-continue,
// keep-alive): a request naming one is not plain.
bool DecidedElsewhere(std::string_view name) {
  return EqualFold(name, "Transfer-Encoding") || EqualFold(name, "Expect") || EqualFold(name, "Connection") ||
         EqualFold(name, "Upgrade") || EqualFold(name, "Proxy-Connection") || EqualFold(name, "TE");
}

// Well inside the general parser's limit, so that the two never disagree
// about where it lies.
constexpr size_t kMaxPlainHead = 8 * 1024;
constexpr size_t kMaxMethod = 16;

}  // namespace

std::optional<SimpleRequest> ReadSimpleRequest(std::string_view b, const SimpleRequestLimits& limits) {
  const size_t headEnd = b.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return std::nullopt;
  const size_t headSize = headEnd + 4;
  // The head must fit twice into the caller's limit: with maxHeaderBytes at 8192, a head over 4096
  // bytes is declined.
  if (headSize > kMaxPlainHead || headSize * 2 > limits.maxHeaderBytes) return std::nullopt;
  const std::string_view head = b.substr(0, headEnd + 2);  // every line with its CRLF

  SimpleRequest req;
  size_t at = 0;
  // The request line.
  while (at < head.size() && head[at] >= 'A' && head[at] <= 'Z') ++at;
  if (at == 0 || at > kMaxMethod || at >= head.size() || head[at] != ' ') return std::nullopt;
  req.method = head.substr(0, at);
  const size_t targetStart = ++at;
  while (at < head.size() && IsVisible(head[at])) ++at;
  if (at == targetStart || at >= head.size() || head[at] != ' ') return std::nullopt;
  req.target = head.substr(targetStart, at - targetStart);
  ++at;
  // The position is at most head.size() here, so substr cannot throw; a shorter remainder simply
  // compares unequal.
  if (head.substr(at, 10) == "HTTP/1.1\r\n") {
    req.version = 11;
  } else if (head.substr(at, 10) == "HTTP/1.0\r\n") {
    req.version = 10;
  } else {
    return std::nullopt;
  }
  at += 10;

  // The header lines.
  std::optional<size_t> length;
  // Without headers the loop does not run: "GET / HTTP/1.1" and its CRLF are 16 bytes, and the
  // position is already 16.
  while (at < head.size()) {
    const size_t nameStart = at;
    while (at < head.size() && IsTokenChar(head[at])) ++at;
    if (at == nameStart || at >= head.size() || head[at] != ':') return std::nullopt;
    const std::string_view name = head.substr(nameStart, at - nameStart);
    ++at;
    while (at < head.size() && IsBlank(head[at])) ++at;
    const size_t valueStart = at;
    while (at < head.size() && (IsVisible(head[at]) || IsBlank(head[at]))) ++at;
    if (at + 1 >= head.size() || head[at] != '\r' || head[at + 1] != '\n') return std::nullopt;
    size_t valueEnd = at;
    while (valueEnd > valueStart && IsBlank(head[valueEnd - 1])) --valueEnd;
    const std::string_view value = head.substr(valueStart, valueEnd - valueStart);
    at += 2;

    if (DecidedElsewhere(name)) return std::nullopt;
    if (EqualFold(name, "Content-Length")) {
      // Twelve digits at most keep n from overflowing a 64-bit size_t; "0" passes, "007" does not.
      if (length || value.empty() || value.size() > 12 || (value.size() > 1 && value[0] == '0')) return std::nullopt;
      size_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
      }
      length = n;
    }
    // Tested before adding, so exactly maxHeaderCount fields are accepted, Content-Length among
    // them.
    if (req.headers.size() == limits.maxHeaderCount) return std::nullopt;
    req.headers.emplace_back(name, value);
  }

  const size_t bodySize = length.value_or(0);
  // The subtraction cannot wrap, as the head was found inside the buffer. Bytes after the body are
  // left alone: a 50-byte head and 10-byte body in an 80-byte buffer give size 60.
  if (bodySize * 2 > limits.maxBodyBytes || b.size() - headSize < bodySize) return std::nullopt;
  req.body = b.substr(headSize, bodySize);
  req.size = headSize + bodySize;
  return req;
}

}  // namespace zurt
