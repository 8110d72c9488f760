// zurtsync-http against the clients that starve a thread-per-connection
// server: hundreds of idle and slow connections held open while ordinary
// requests come, a chunked body far over the size limit, large uploads that
// their head already refuses, and more bodies at once than the budget of
// bodies in flight. Needs neither a cloud nor a location (so every key is
// wrong), and runs in the Windows build too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/open_files.h"
#include "platform/process_memory.h"
#include "support/raw_client.h"
#include "support/worker_process.h"

namespace zurt::test {
namespace {

using std::chrono::milliseconds;

json WorkerConfig() { return {{"portsrv", std::to_string(FreePort())}}; }

TEST(HttpWorkerUnderLoad, IdleAndSlowConnectionsDoNotDelayOrdinaryRequests) {
  RaiseOpenFileLimit();  // 700 sockets on this side too
  HttpWorker worker(WorkerConfig());
  std::vector<std::unique_ptr<RawClient>> idle, slow;
  for (int i = 0; i < 500; ++i) idle.push_back(std::make_unique<RawClient>(worker.port()));
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(worker.port()));
    slow.back()->Send("GET /tolvane/v1/hello HTTP/1.1\r\nHost: x\r\n");
  }
  size_t connected = 0;
  for (const auto& c : idle) connected += c->connected();
  for (const auto& c : slow) connected += c->connected();
  ASSERT_EQ(connected, 700u);

  // The slow clients send one more header line every 2 s meanwhile.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->Send("X-Relleno: 1\r\n");
      for (int i = 0; i < 40 && !done; ++i) std::this_thread::sleep_for(milliseconds(50));
    }
  });
  // Once this one is answered the worker has taken every connection above
  // from its queue: they are open when the timed requests come.
  auto first = worker.Client()->Get("/tolvane/v1/hello");
  EXPECT_TRUE(first && first->status == 200);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    auto r = worker.Client()->Get("/tolvane/v1/hello");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r && r->status == 200);
    EXPECT_LT(took, milliseconds(200));
  }
  done = true;
  trickle.join();

  // The idle and slow connections were kept, not dropped to make room.
  size_t closed = 0;
  for (auto* group : {&idle, &slow}) {
    for (auto& c : *group) {
      c->ReadUntilClosed(milliseconds(2));
      closed += c->closed();
    }
  }
  EXPECT_EQ(closed, 0u);
}

TEST(HttpWorkerUnderLoad, AChunkedBodyFarOverTheLimitIsRefusedWhileItArrives) {
  HttpWorker worker(WorkerConfig());
  const size_t before = PeakResidentBytes(worker.pid());
  RawClient client(worker.port());
  ASSERT_TRUE(client.connected());
  // 100 MiB in chunks of 1 MiB, sent while the answer is awaited.
  std::thread sender([&] {
    // A route whose gate a loopback client passes: its body is read.
    client.Send(
        "POST /tolvane/v1/locations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "100000\r\n" + std::string(1u << 20, 'x') + "\r\n";
    for (int i = 0; i < 100 && client.Send(chunk); ++i) {
    }
    client.Send("0\r\n\r\n");
  });
  const std::string answer = client.ReadAnswer(milliseconds(60000));
  sender.join();
  EXPECT_EQ(RawClient::Status(answer), 413) << answer.substr(0, 300);
  EXPECT_EQ(json::parse(RawClient::Body(answer), nullptr, false).value("msg", ""),
            "El cuerpo de la peticion excede el limite de 64 MiB");

  // The body held while it arrived never passed the limit; the process
  // itself stays under 100 MB (under Wine the emulator's own memory is
  // counted as the program's, so there only the growth is checked).
  const size_t peak = PeakResidentBytes(worker.pid());
  ASSERT_GT(before, 0u);
  EXPECT_LT(peak - before, (64u << 20) + (16u << 20)) << "before " << before << ", peak " << peak;
#ifndef _WIN32
  EXPECT_LT(peak, 100u << 20);
#endif
  auto hello = worker.Client()->Get("/tolvane/v1/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
}

// Refused from its head: the answer comes although the body is never sent,
// and the connection closes after it.
TEST(HttpWorkerUnderLoad, UploadsTheHeadRefusesAreAnsweredWithoutTheirBody) {
  HttpWorker worker(WorkerConfig());
  const std::string sixty = "Content-Length: " + std::to_string(60u << 20) + "\r\n\r\n";
  struct Case {
    std::string name, head;
    int status;
  };
  const Case cases[] = {
      {"wrong key", "POST /tolvane/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX_ApiKey: clave-falsa\r\n", 400},
      {"no key", "POST /tolvane/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n", 400},
      {"edit without JSON type",
       "POST /tolvane/v1/locations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n", 415},
      {"edit for a foreign Host",
       "PUT /tolvane/v1/locations/k HTTP/1.1\r\nHost: ataque.example\r\nContent-Type: application/json\r\n", 403},
      {"no route", "POST /tolvane/v1/nada HTTP/1.1\r\nHost: 127.0.0.1\r\n", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(worker.port());
    ASSERT_TRUE(client.Send(c.head + sixty));
    const std::string answer = client.ReadAnswer(milliseconds(5000));
    EXPECT_EQ(RawClient::Status(answer), c.status) << answer.substr(0, 300);
    client.ReadUntilClosed(milliseconds(10000));
    EXPECT_TRUE(client.closed());
  }
}

// Twelve clients each uploading 60 MB with a wrong key at once: every one
// is answered, and the worker's memory stays where it was (each body read
// would have held 60 MB: the margin is half of one).
TEST(HttpWorkerUnderLoad, ConcurrentUploadsWithAWrongKeyLeaveTheMemoryFlat) {
  HttpWorker worker(WorkerConfig());
  // One refusal first, so what answering takes at all is in the baseline.
  RawClient warm(worker.port());
  ASSERT_TRUE(
      warm.Send("POST /tolvane/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX_ApiKey: clave-falsa\r\n"
                "Content-Length: 10\r\n\r\n"));
  ASSERT_EQ(RawClient::Status(warm.ReadAnswer(milliseconds(10000))), 400);
  const size_t before = PeakResidentBytes(worker.pid());
  ASSERT_GT(before, 0u);
  constexpr int kClients = 12;
  constexpr size_t kBody = 60u << 20;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<RawClient>(worker.port()));
  std::vector<std::thread> senders;
  for (auto& c : clients) {
    senders.emplace_back([&c] {
      c->Send("POST /tolvane/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX_ApiKey: clave-falsa\r\nContent-Length: " +
              std::to_string(kBody) + "\r\n\r\n");
      const std::string chunk(1u << 20, 'x');
      for (size_t sent = 0; sent < kBody && c->Send(chunk); sent += chunk.size()) {
      }
    });
  }
  int answered = 0;
  for (auto& c : clients) answered += RawClient::Status(c->ReadAnswer(milliseconds(30000))) == 400;
  for (auto& t : senders) t.join();
  EXPECT_EQ(answered, kClients);
  const size_t peak = PeakResidentBytes(worker.pid());
  EXPECT_LT(peak - before, 32u << 20) << "before " << before << ", peak " << peak;
}

TEST(HttpWorkerUnderLoad, BodiesPastTheBudgetAreAnswered503) {
  json cfg = WorkerConfig();
  cfg["bodybudgetmb"] = 1;
  HttpWorker worker(cfg);
  const std::string head =
      "POST /tolvane/v1/locations HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 800000\r\n\r\n";
  // The worker asks for this body only once its share is taken.
  RawClient holding(worker.port());
  ASSERT_TRUE(holding.Send(head.substr(0, head.size() - 2) + "Expect: 100-continue\r\n\r\n"));
  ASSERT_EQ(RawClient::Status(holding.ReadAnswer(milliseconds(10000))), 100);

  RawClient refused(worker.port());
  refused.Send(head);
  const std::string answer = refused.ReadAnswer(milliseconds(5000));
  EXPECT_EQ(RawClient::Status(answer), 503) << answer;
  EXPECT_NE(answer.find("Retry-After: "), std::string::npos);
  EXPECT_EQ(json::parse(RawClient::Body(answer), nullptr, false).value("msg", ""),
            "El servidor ya recibe demasiados datos a la vez; intente de nuevo en unos segundos");

  // The first body is read to its end; after its answer the budget is free
  // (given back a moment after the answer leaves, so asked a few times).
  ASSERT_TRUE(holding.Send(std::string(800000, ' ')));
  EXPECT_EQ(RawClient::Status(holding.ReadAnswer(milliseconds(10000))), 400);  // not a JSON object
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 400; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(milliseconds(100));
    RawClient after(worker.port());
    ASSERT_TRUE(after.Send(head + std::string(800000, ' ')));
    status = RawClient::Status(after.ReadAnswer(milliseconds(10000)));
    if (status != 503) break;
  }
  EXPECT_EQ(status, 400);
}

}  // namespace
}  // namespace zurt::test
