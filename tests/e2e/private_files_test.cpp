// What a branch writes is its service user's alone: both workers run a
// location, take an event through the API, apply it and send it to the
// cloud; afterwards no folder or file the programs made in the branch's
// folder is open to the group or to others, and a logs folder an older
// version left 0755 has been narrowed. (The configuration's rewrite is
// shown in app/config_test; the DBF folder is the ERP's.)
#include <gtest/gtest.h>

#include <httplib.h>

#include "e2e/harness.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every entry under `root` (itself included) with group or other bits.
std::vector<std::string> OpenToOthers(const fs::path& root) {
  std::vector<std::string> open;
  auto check = [&](const fs::path& p) {
    const auto perms = fs::symlink_status(p).permissions();
    if ((perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) open.push_back(p.string());
  };
  check(root);
  if (!fs::is_directory(root)) return open;
  for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
  return open;
}

TEST(PrivateFiles, NothingTheWorkersWriteIsReadableByOthers) {
  test::CloudProcess cloud;
  test::ServeFullSchema(cloud);
  test::Branch b;
  b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  const int port = test::FreePort();
  b.WriteConfig(std::to_string(port));
  fs::create_directories(b.Dir() / "logs");
  fs::permissions(b.Dir() / "logs", fs::perms(0755));

  auto& http = b.Start("zurtsync-http");
  httplib::Client api("127.0.0.1", port);
  ASSERT_TRUE(test::WaitFor([&] { return api.Get("/tolvane/v1/hello") != nullptr; }, 60s)) << http.Output();
  b.StartEngine();
  auto posted =
      api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(7, "PRIVADO"), "application/xml");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  ASSERT_TRUE(test::WaitFor([&] { return !test::CloudEventsFor(cloud, "key-norte").empty(); }, 45s));
  ASSERT_TRUE(test::WaitFor([&] { return !b.Log("events.send").empty(); }, 10s));

  for (const char* folder : {"logs", "status"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(OpenToOthers(b.Dir() / folder), std::vector<std::string>{});
  }
  EXPECT_EQ(OpenToOthers(b.Dir() / "instalacion.id"), std::vector<std::string>{});
  // The folders hold what the workers wrote: schema copies, status and
  // process records, logs (services, events applied and sent at least).
  EXPECT_TRUE(fs::exists(b.Dir() / "status" / "procesos"));
  EXPECT_GE(std::distance(fs::directory_iterator(b.Dir() / "logs"), fs::directory_iterator()), 3);
  for (const char* kind : {"services", "events.local", "events.send"}) EXPECT_FALSE(b.Log(kind).empty()) << kind;
}

}  // namespace
}  // namespace zurt
