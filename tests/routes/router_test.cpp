// The router in-process, for what the API's own handlers cannot show: a
// handler that throws.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "routes/http_worker.h"
#include "routes/router.h"
#include "utils/log.h"

namespace zurt::test {
namespace {

// Runs a Router on its own thread and shows that an exception in a handler costs only that
// request: the client gets an empty 500, the message reaches the log, and later requests are
// served. The working directory is switched first so that the logs land in the temporary
// directory.
TEST(Router, AHandlerThatThrowsIsAnswered500WithAnEmptyBodyAndServingGoesOn) {
  TempDir work;
  ScopedCwd cwd(work.path());
  EnsureLogDir();
  App app;
  Router router(app);
  router.Handle("GET", "/falla", [](App&, Exchange& ex) {
    // The answer is filled in before the throw, so the test also proves that a half-built 200 and
    // its body are discarded.
    AnswerJSON(ex.res, 200, {{"msg", "a medias"}});
    throw std::runtime_error("falla inesperada");
  });
  const int port = FreePort();
  std::thread serving([&] { EXPECT_TRUE(router.ListenAndServe(":" + std::to_string(port)).ok()); });

  auto client = LoopbackClient(port);
  for (int i = 0; i < 200 && !client->Get("/tolvane/v1/hello"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 2; ++i) {
    auto r = client->Get("/falla");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
  }
  auto after = client->Get("/tolvane/v1/hello");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
  EXPECT_NE(ReadFile(std::filesystem::directory_iterator(work.path() / "logs")->path()).find("falla inesperada"),
            std::string::npos);

  router.Stop();
  serving.join();
}

}  // namespace
}  // namespace zurt::test
