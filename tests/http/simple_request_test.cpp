// The plain-request reader against the general HTTP parser: whatever the
// plain reader takes, the general parser reads as the same request, with
// the same keep-alive and the same length.
#include "http/simple_request.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zurt {
namespace {

namespace http = boost::beast::http;

constexpr SimpleRequestLimits kLimits{64 * 1024, 100, 64u << 20};

// The request as a text both readers can be compared on.
std::string Shown(std::string_view method, std::string_view target, int version, bool keepAlive,
                  const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body, size_t size) {
  std::string out = std::string(method) + "|" + std::string(target) + "|" + std::to_string(version) + "|" +
                    (keepAlive ? "keep" : "close") + "|" + std::to_string(size) + "\n";
  for (const auto& [name, value] : headers) out += name + ": [" + value + "]\n";
  return out + "body[" + std::string(body) + "]";
}

// What the general parser reads from `bytes`, as the server sets it up;
// empty when it refuses the bytes or wants more.
std::string General(const std::string& bytes) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<uint32_t>(kLimits.maxHeaderBytes));
  parser.body_limit(kLimits.maxBodyBytes);
  parser.eager(true);
  boost::beast::error_code ec;
  size_t used = 0;
  while (!parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    if (ec || n == 0) break;
  }
  if (ec || !parser.is_done()) return "";
  const auto& msg = parser.get();
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& field : msg) headers.emplace_back(field.name_string(), field.value());
  const auto view = [](boost::beast::string_view v) { return std::string_view(v.data(), v.size()); };
  return Shown(view(msg.method_string()), view(msg.target()), msg.version() == 10 ? 10 : 11, parser.keep_alive(),
               headers, msg.body(), used);
}

// Checks the agreement on one request; true when the plain reader took it.
bool ExpectAgreement(const std::string& bytes) {
  const std::optional<SimpleRequest> plain = ReadSimpleRequest(bytes, kLimits);
  if (!plain) return false;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : plain->headers) headers.emplace_back(name, value);
  EXPECT_EQ(
      Shown(plain->method, plain->target, plain->version, plain->version == 11, headers, plain->body, plain->size),
      General(bytes))
      << "plain reader took: " << bytes;
  return true;
}

const std::string kPost =
    "POST /tolvane/v1/events?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX_ApiKey:  clave-1 \r\n"
    "Content-Type: application/xml\r\nX-Empty:\r\nContent-Length: 11\r\n\r\n<event/>abc";

TEST(SimpleRequest, AgreesWithTheGeneralParserOrLeavesTheRequestToIt) {
  struct Case {
    std::string bytes;
    bool plain;
  } cases[] = {
      {kPost, true},
      {kPost + "GET / HTTP/1.1\r\n\r\n", true},  // the next request stays in the buffer
      {"GET /hello HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", true},
      {"DELETE /tolvane/v1/locations/k%20y HTTP/1.1\r\nA: b\tc\r\n\r\n", true},
      {"POST /e HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
      {"POST /e HTTP/1.1\r\ncontent-length: 3\r\n\r\nabcdef", true},
      // Left to the general parser.
      {kPost.substr(0, kPost.size() - 1), false},  // the body not yet whole
      {"GET / HTTP/1.1\r\nHost: a\r\n", false},    // the head not yet whole
      {"POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
      {"POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc", false},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", false},
      {"POST /e HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false},
      {"POST /e HTTP/1.1\r\nContent-Length: 03\r\n\r\nabc", false},
      {"POST /e HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", false},
      {"POST /e HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\nabc", false},
      {"GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", false},  // a folded line
      {"GET / HTTP/1.1\r\nA : b\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nA: b\xc3\xb1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", false},
      {"GET / HTTP/1.1\nA: b\n\n", false},
      {"GET  / HTTP/1.1\r\n\r\n", false},
      {"get / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/2.0\r\n\r\n", false},
      {"GET /\x7f HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\n" + std::string(9000, 'a') + ": b\r\n\r\n", false},  // a long head
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectAgreement(c.bytes), c.plain) << c.bytes;
  }
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "A" + std::to_string(i) + ": b\r\n";
  EXPECT_FALSE(ExpectAgreement(many + "\r\n"));  // more fields than the limit
}

// Cuts and one-byte changes of a plain request: the plain reader never
// takes what the general parser would read otherwise.
TEST(SimpleRequest, NeverTakesWhatTheGeneralParserReadsOtherwise) {
  for (size_t n = 0; n <= kPost.size(); ++n) ExpectAgreement(kPost.substr(0, n));
  std::mt19937 random(20270102);
  const std::string meaningful = " \t\r\n:/?%0aZ\x7f\x80\xff";
  int taken = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string bytes = kPost;
    const size_t at = random() % bytes.size();
    bytes[at] = i % 2 ? static_cast<char>(random() % 256) : meaningful[random() % meaningful.size()];
    if (ExpectAgreement(bytes)) ++taken;
  }
  EXPECT_GT(taken, 400);  // the changes exercised the plain reader, not only its refusals
}

}  // namespace
}  // namespace zurt
