// The HTTP server in-process with small limits and a service that answers
// how each request arrived, to show each limit holding against a client
// that idles, trickles, or sends too much.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "support/raw_client.h"
#include "support/test_env.h"

namespace zurt::test {
namespace {

using std::chrono::milliseconds;

// 200 for a whole request, else a status naming how it arrived; the body
// tells what the handler saw.
class EchoService : public HttpService {
 public:
  void Serve(const Request& req, Received received, Response& res) override {
    switch (received) {
      case Received::Whole: res.status = 200; break;
      case Received::BodyTooLarge: res.status = 413; break;
      case Received::HeadTooLarge: res.status = 431; break;
      case Received::BadHead: res.status = 400; break;
      case Received::BodyFailed: res.status = 500; break;
    }
    res.SetContent(req.method + " " + req.path + " " + std::to_string(req.body.size()), "text/plain");
    std::lock_guard lock(mu_);
    seen_.push_back(received);
  }
  std::vector<Received> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Received> seen_;
};

class Served {
 public:
  explicit Served(ServerLimits limits) : server_(service, limits), port_(FreePort()) {
    listening_ = server_.Listen(port_).ok();
    if (listening_) thread_ = std::thread([this] { server_.Serve(); });
  }
  ~Served() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  bool listening() const { return listening_; }

  EchoService service;

 private:
  HttpServer server_;
  int port_;
  bool listening_ = false;
  std::thread thread_;
};

ServerLimits SmallLimits() {
  ServerLimits limits;
  limits.maxConnections = 3;
  limits.maxHeaderBytes = 8 * 1024;
  limits.maxHeaderCount = 20;
  limits.maxBodyBytes = 1u << 20;
  return limits;
}

const std::string kHello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

// Gives the server a moment to take a connection or bytes just sent, so
// the order in which connections went idle is the order of the test.
void Settle() { std::this_thread::sleep_for(milliseconds(100)); }

TEST(HttpServer, AtTheCapTheConnectionIdleLongestIsClosedAndOneMidRequestIsSpared) {
  Served s(SmallLimits());
  ASSERT_TRUE(s.listening());
  RawClient idleOld(s.port());
  Settle();
  RawClient midRequest(s.port());
  ASSERT_TRUE(midRequest.Send("GET /slow HTTP/1.1\r\nHost: x\r\n"));
  Settle();
  RawClient idleNew(s.port());
  Settle();

  RawClient fourth(s.port());
  ASSERT_TRUE(fourth.Send(kHello));
  EXPECT_EQ(RawClient::Status(fourth.ReadAnswer(milliseconds(5000))), 200);
  idleOld.ReadUntilClosed(milliseconds(5000));
  EXPECT_TRUE(idleOld.closed());

  // Now idleNew is the idle longest (fourth went idle after its answer).
  RawClient fifth(s.port());
  ASSERT_TRUE(fifth.Send(kHello));
  EXPECT_EQ(RawClient::Status(fifth.ReadAnswer(milliseconds(5000))), 200);
  idleNew.ReadUntilClosed(milliseconds(5000));
  EXPECT_TRUE(idleNew.closed());

  // The client in the middle of its request was never the one closed.
  ASSERT_TRUE(midRequest.Send("\r\n"));
  const std::string answer = midRequest.ReadAnswer(milliseconds(5000));
  EXPECT_EQ(RawClient::Status(answer), 200);
  EXPECT_EQ(RawClient::Body(answer), "GET /slow 0");
}

TEST(HttpServer, SlowAndIdleClientsAreClosedAtTheirTimeLimits) {
  ServerLimits limits = SmallLimits();
  limits.requestTime = milliseconds(500);
  limits.idleTime = milliseconds(500);
  Served s(limits);
  ASSERT_TRUE(s.listening());

  // A head that trickles in a line at a time never completes: the whole
  // request has one deadline, however often bytes arrive.
  RawClient trickling(s.port());
  ASSERT_TRUE(trickling.Send("GET /hello HTTP/1.1\r\n"));
  for (int i = 0; i < 30 && !trickling.closed(); ++i) {
    trickling.Send("X-Relleno: " + std::to_string(i) + "\r\n");
    trickling.ReadUntilClosed(milliseconds(100));
  }
  EXPECT_TRUE(trickling.closed());

  RawClient silent(s.port());
  EXPECT_EQ(silent.ReadUntilClosed(milliseconds(5000)), "");
  EXPECT_TRUE(silent.closed());

  RawClient keepAlive(s.port());
  ASSERT_TRUE(keepAlive.Send(kHello));
  EXPECT_EQ(RawClient::Status(keepAlive.ReadAnswer(milliseconds(5000))), 200);
  keepAlive.ReadUntilClosed(milliseconds(5000));
  EXPECT_TRUE(keepAlive.closed());

  // None of them reached the service.
  EXPECT_EQ(s.service.Seen(), std::vector<Received>{Received::Whole});
}

TEST(HttpServer, RefusesOversizeHeadsAndBodiesAndNonHttpAndReadsWhatFits) {
  Served s(SmallLimits());
  ASSERT_TRUE(s.listening());
  std::string manyFields = "GET /hello HTTP/1.1\r\n";
  for (int i = 0; i < 21; ++i) manyFields += "X-" + std::to_string(i) + ": v\r\n";
  const std::string chunk(64 * 1024, 'c');
  auto chunked = [&](int chunks) {
    std::string body;
    for (int i = 0; i < chunks; ++i) body += "10000\r\n" + chunk + "\r\n";
    return "POST /events HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + body + "0\r\n\r\n";
  };
  struct Case {
    std::string name, request;
    int status;
    std::string body;  // exact, or "" to skip
    bool closes;
  };
  const Case cases[] = {
      {"too many fields", manyFields + "\r\n", 431, "", true},
      {"head too large", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431, "", true},
      {"not HTTP", "{HOLA} /x HTTP/1.1\r\n\r\n", 400, "", true},
      // Refused by its Content-Length: the body is never sent.
      {"declared length over the limit", "POST /events HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", 413, "", true},
      {"chunked within the limit", chunked(3), 200, "POST /events 196608", false},
      {"chunked over the limit", chunked(40), 413, "", true},
      {"percent-encoded path", "GET /a%20b/%2e?q=%20 HTTP/1.1\r\n\r\n", 200, "GET /a b/. 0", false},
      // The body follows once the client has read the 100 (see below).
      {"100-continue", "POST /events HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", 100, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(s.port());
    client.Send(c.request);  // may fail halfway once the server has refused
    const std::string answer = client.ReadAnswer(milliseconds(10000));
    EXPECT_EQ(RawClient::Status(answer), c.status) << answer.substr(0, 200);
    if (!c.body.empty()) {
      EXPECT_EQ(RawClient::Body(answer), c.body);
    }
    if (c.status == 100) {
      client.Send("hola!");
      const std::string final = client.ReadAnswer(milliseconds(10000));
      EXPECT_EQ(RawClient::Body(final), "POST /events 5");
    }
    client.ReadUntilClosed(milliseconds(c.closes ? 10000 : 300));
    EXPECT_EQ(client.closed(), c.closes);
  }
}

TEST(HttpServer, KeepAliveServesPipelinedRequestsAndTellsTheServiceOfABodyCutShort) {
  Served s(SmallLimits());
  ASSERT_TRUE(s.listening());
  RawClient client(s.port());
  ASSERT_TRUE(client.Send(kHello + "PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + kHello));
  for (const char* expected : {"GET /hello 0", "PUT /x 3", "GET /hello 0"}) {
    EXPECT_EQ(RawClient::Body(client.ReadAnswer(milliseconds(5000))), expected);
  }

  RawClient leaving(s.port());
  ASSERT_TRUE(leaving.Send("POST /events HTTP/1.1\r\nContent-Length: 100\r\n\r\n<event"));
  leaving.ShutdownSend();
  leaving.ReadUntilClosed(milliseconds(5000));
  EXPECT_TRUE(leaving.closed());
  const auto seen = s.service.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), Received::BodyFailed);
}

}  // namespace
}  // namespace zurt::test
