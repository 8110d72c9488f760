// zurtsync-http against the clients that starve a thread-per-connection
// server: hundreds of idle and slow connections held open while ordinary
// requests come, and a chunked body far over the size limit. Needs neither
// a cloud nor a location, and runs in the Windows build too.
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
    client.Send("POST /tolvane/v1/events HTTP/1.1\r\nHost: x\r\nX_ApiKey: k\r\nTransfer-Encoding: chunked\r\n\r\n");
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

}  // namespace
}  // namespace zurt::test
