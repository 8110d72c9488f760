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
// tells what the handler saw. Heads of paths under /cerrado are refused
// 403 before their body; a path under /eco is echoed into a header.
class EchoService : public HttpService {
 public:
  void Serve(const Request& req, Received received, Response& res) override {
    switch (received) {
      case Received::Whole:
        res.status = 200;
        break;
      case Received::BodyTooLarge:
        res.status = 413;
        break;
      case Received::Busy:
        res.status = 503;
        break;
      case Received::HeadTooLarge:
        res.status = 431;
        break;
      case Received::BadHead:
        res.status = 400;
        break;
      case Received::BodyFailed:
        res.status = 500;
        break;
    }
    if (req.path.rfind("/eco", 0) == 0) res.SetHeader("X-Eco", req.target + "\r\nSet-Cookie: robada=1");
    res.SetContent(req.method + " " + req.path + " " + std::to_string(req.body.size()), "text/plain");
    std::lock_guard lock(mu_);
    seen_.push_back(received);
  }
  bool AdmitHead(const Request& req, Response& res) override {
    if (req.path.rfind("/cerrado", 0) != 0) return true;
    res.status = 403;
    res.SetContent("cerrado " + std::to_string(req.body.size()), "text/plain");
    return false;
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

TEST(HttpServer, AHeadTheServiceRefusesIsAnsweredBeforeItsBodyComes) {
  Served s(SmallLimits());
  ASSERT_TRUE(s.listening());
  // A body announced but never sent: the answer comes from the head alone,
  // and the connection closes after it rather than wait for the body.
  RawClient uploading(s.port());
  ASSERT_TRUE(uploading.Send("POST /cerrado HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n"));
  const std::string answer = uploading.ReadAnswer(milliseconds(1000));
  EXPECT_EQ(RawClient::Status(answer), 403) << answer;
  EXPECT_EQ(RawClient::Body(answer), "cerrado 0");
  uploading.ReadUntilClosed(milliseconds(10000));
  EXPECT_TRUE(uploading.closed());

  // Chunked, and one that asked for 100 Continue: no 100 is sent either.
  RawClient chunked(s.port());
  ASSERT_TRUE(chunked.Send("POST /cerrado HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(RawClient::Status(chunked.ReadAnswer(milliseconds(1000))), 403);

  // Without a body to come the connection stays for the next request (the
  // Connection header takes the request to the general parser).
  RawClient keepAlive(s.port());
  ASSERT_TRUE(keepAlive.Send("GET /cerrado HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n" + kHello));
  EXPECT_EQ(RawClient::Status(keepAlive.ReadAnswer(milliseconds(5000))), 403);
  EXPECT_EQ(RawClient::Body(keepAlive.ReadAnswer(milliseconds(5000))), "GET /hello 0");
  EXPECT_FALSE(keepAlive.closed());

  // Refused heads never reached Serve.
  EXPECT_EQ(s.service.Seen(), std::vector<Received>{Received::Whole});
}

TEST(HttpServer, BodiesInFlightStayWithinTheBudgetAcrossConnections) {
  ServerLimits limits = SmallLimits();
  limits.bodyBudgetBytes = 1u << 20;
  Served s(limits);
  ASSERT_TRUE(s.listening());
  const std::string head = "POST /cuerpo HTTP/1.1\r\nHost: x\r\nContent-Length: 700000\r\n\r\n";
  RawClient first(s.port());
  ASSERT_TRUE(first.Send(head + std::string(1000, 'a')));
  Settle();
  // 700 000 more bytes do not fit beside the first body: refused unread.
  RawClient second(s.port());
  second.Send(head);
  EXPECT_EQ(RawClient::Status(second.ReadAnswer(milliseconds(5000))), 503);
  second.ReadUntilClosed(milliseconds(10000));
  EXPECT_TRUE(second.closed());
  // A chunked body is charged as its blocks arrive.
  RawClient chunked(s.port());
  chunked.Send("POST /cuerpo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + std::string(256, 'c') + "\r\n");
  EXPECT_EQ(RawClient::Status(chunked.ReadAnswer(milliseconds(5000))), 503);

  // Once the first is answered its share is free again.
  ASSERT_TRUE(first.Send(std::string(699000, 'a')));
  EXPECT_EQ(RawClient::Body(first.ReadAnswer(milliseconds(5000))), "POST /cuerpo 700000");
  Settle();
  RawClient third(s.port());
  ASSERT_TRUE(third.Send(head + std::string(700000, 'b')));
  EXPECT_EQ(RawClient::Status(third.ReadAnswer(milliseconds(5000))), 200);
}

TEST(HttpServer, ControlCharactersNeverReachAHeader) {
  Served s(SmallLimits());
  ASSERT_TRUE(s.listening());
  struct Case {
    std::string name, request;
  };
  const Case refused[] = {
      {"encoded CR LF", "GET /eco%0d%0aSet-Cookie:%20robada=1 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"encoded NUL", "GET /eco%00 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"encoded DEL", "GET /eco%7F HTTP/1.1\r\nHost: x\r\n\r\n"},
      // The same through the general parser (a chunked body takes it there).
      {"encoded LF, chunked", "POST /eco%0a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    RawClient client(s.port());
    ASSERT_TRUE(client.Send(c.request));
    const std::string answer = client.ReadAnswer(milliseconds(5000));
    EXPECT_EQ(RawClient::Status(answer), 400) << answer;
    EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n")).find("robada"), std::string::npos) << answer;
  }
  // A header the service sets with a line break in its value is left out.
  RawClient client(s.port());
  ASSERT_TRUE(client.Send("GET /eco HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string answer = client.ReadAnswer(milliseconds(5000));
  EXPECT_EQ(RawClient::Status(answer), 200);
  EXPECT_EQ(answer.find("robada"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("X-Eco"), std::string::npos) << answer;
}

}  // namespace
}  // namespace zurt::test
