// Status posts of one location: the sending and remote routines record and
// post at the same time, and the cloud must end up holding the newest
// document, whatever order the requests are answered in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/engine_fixture.h"
#include "server/routines/run_support.h"

namespace zurt::test {
namespace {

TEST(StatusPost, ASlowPostIsNeverOvertakenByANewerDocument) {
  EngineLocation f;
  std::atomic<int> posts{0};
  // The first status post is answered slowly: a second post made meanwhile
  // would otherwise reach the cloud first and be replaced by the older one.
  f.cloud.OnStatus([&](const nlohmann::json&) {
    if (posts++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  });

  std::thread sending([&] { RecordFailure(*f.loc, StatusSide::Sent, 5, "MYSQL: roto eventID local: 5"); });
  for (int i = 0; i < 2000 && posts.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (posts.load() == 0) {
    sending.join();
    FAIL() << "the first status post never reached the cloud";
  }
  RecordFailure(*f.loc, StatusSide::Received, 7, "MYSQL: roto eventID remote: 7");
  sending.join();

  auto statuses = f.cloud.Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  // The document, with the count of conflicts the branch adds to it.
  nlohmann::json expected = f.loc->Status()->GetJSON();
  expected["conflicts"] = 0;
  EXPECT_EQ(statuses.back(), expected);
  EXPECT_EQ(statuses.back()["sent"]["failure"]["id"], 5);
  EXPECT_EQ(statuses.back()["received"]["failure"]["id"], 7);
}

}  // namespace
}  // namespace zurt::test
