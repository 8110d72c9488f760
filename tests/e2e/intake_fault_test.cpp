// Event intake while the MariaDB under it dies: the real zurtsync-http on a
// MariaDB of the test's own, killed with SIGKILL again and again under a
// steady stream of posted events (each with a reference of its own), and
// started again on its data each time. Then every answer is held to what
// the queue holds: a 201 names the one row of its event, the "no se pudo
// guardar" 500 is given only for an event the queue does not have, no event
// is stored twice, and nothing else is answered but the 503 of an outcome
// that could not be learnt in time. With the server kept down past the
// time intake waits, an insert cut short is answered with that 503.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "e2e/harness.h"
#include "events/events.h"
#include "support/private_mariadb.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

const std::string kNotStored = "no se pudo guardar el evento";

struct Answer {
  int status = -1;  // -1: no answer at all
  int64_t id = 0;   // of a 201
  std::string error;
};

// Clients posting events with the references P<client>-<n>, each client on
// its own keep-alive connection, until Stop().
class Posters {
 public:
  Posters(int port, int clients) {
    for (int c = 0; c < clients; ++c) threads_.emplace_back([this, port, c] { post(port, c); });
  }
  ~Posters() { Stop(); }

  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  // The answers by reference; call after Stop().
  const std::map<std::string, Answer>& Answers() const { return answers_; }

 private:
  void post(int port, int client) {
    httplib::Client api("127.0.0.1", port);
    api.set_read_timeout(90, 0);  // intake may wait on a restarting server
    for (int n = 1; !stop_; ++n) {
      const std::string ref = "P" + std::to_string(client) + "-" + std::to_string(n);
      auto res =
          api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(n, ref), "application/xml");
      Answer a;
      if (res) {
        a.status = res->status;
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        if (body.is_object()) {
          a.id = body.value("id", int64_t{0});
          a.error = body.value("error", "");
        }
      }
      std::lock_guard<std::mutex> lock(mu_);
      answers_[ref] = a;
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<std::thread> threads_;
};

// The queue's ids by reference.
std::map<std::string, std::vector<int64_t>> QueueByRef(Branch& b, const CiaSpec& cia) {
  std::map<std::string, std::vector<int64_t>> out;
  for (const std::string& row : b.Column(cia, "SELECT CONCAT(id, '|', xml) FROM eventosv2 ORDER BY id")) {
    const size_t bar = row.find('|');
    if (auto ev = ParseEventXML(row.substr(bar + 1)); ev.ok()) out[ev->Ref].push_back(std::stoll(row.substr(0, bar)));
  }
  return out;
}

struct IntakeOnOwnServer : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(HasFailure());
    test::ServeFullSchema(cloud);
    b = std::make_unique<Branch>(mariadb.Server());
    cia = &b->AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
    b->WriteConfig(std::to_string(port));
    http = &b->Start("zurtsync-http");
    httplib::Client api("127.0.0.1", port);
    ASSERT_TRUE(test::WaitFor(
        [&] {
          auto r = api.Get("/tolvane/v1/hello");
          return r && r->status == 200;
        },
        90s))
        << http->Output();
  }

  test::PrivateMariaDB mariadb;
  CloudProcess cloud;
  const int port = test::FreePort();
  std::unique_ptr<Branch> b;
  const CiaSpec* cia = nullptr;
  test::Worker* http = nullptr;
};

TEST_F(IntakeOnOwnServer, EveryAnswerTellsTheTruthAboutTheQueueThroughTwentyKills) {
  constexpr int kKills = 20;
  Posters posters(port, 6);
  std::mt19937 random(41);
  // An event posted while the server is down, on a connection of its own:
  // its insert cannot reach the server.
  std::map<std::string, Answer> whileDown;
  httplib::Client probe("127.0.0.1", port);
  for (int k = 0; k < kKills; ++k) {
    // Long enough after a restart for the server's own recovery work (the
    // rollback and purge it starts in the background) to be done: MariaDB
    // killed again in the middle of that was seen to corrupt its undo log
    // and fail an assertion at the next start, a fault of the server's.
    std::this_thread::sleep_for(std::chrono::milliseconds(900 + random() % 600));
    mariadb.Kill();
    const std::string ref = "D" + std::to_string(k);
    if (auto res = probe.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(k, ref),
                              "application/xml")) {
      whileDown[ref] = {res->status, 0, nlohmann::json::parse(res->body, nullptr, false).value("error", "")};
    }
    mariadb.Start();
    ASSERT_FALSE(HasFailure()) << "kill " << k;
  }
  std::this_thread::sleep_for(1s);
  posters.Stop();
  std::map<std::string, Answer> answers = posters.Answers();
  answers.insert(whileDown.begin(), whileDown.end());

  const auto queue = QueueByRef(*b, *cia);
  std::map<int, int> byStatus;
  for (const auto& [ref, answer] : answers) {
    ++byStatus[answer.status];
    const auto it = queue.find(ref);
    const size_t stored = it == queue.end() ? 0 : it->second.size();
    EXPECT_LE(stored, 1u) << ref << " stored twice";
    switch (answer.status) {
      case 201:
        EXPECT_EQ(stored, 1u) << ref << " answered 201 and not in the queue";
        if (stored == 1) {
          EXPECT_EQ(it->second.front(), answer.id) << ref;
        }
        break;
      case 500:
        EXPECT_EQ(answer.error, kNotStored) << ref;
        EXPECT_EQ(stored, 0u) << ref << " answered \"" << kNotStored << "\" and in the queue";
        break;
      case 503:
        break;  // may or may not be there
      default:
        ADD_FAILURE() << ref << " answered " << answer.status;
    }
  }
  // Every event the queue holds was posted by the clients.
  for (const auto& [ref, ids] : queue) EXPECT_TRUE(answers.count(ref)) << ref;
  std::string tally;
  for (const auto& [status, n] : byStatus) tally += " " + std::to_string(status) + ": " + std::to_string(n);
  RecordProperty("answers", tally);
  std::printf("answers by status:%s\n", tally.c_str());
  EXPECT_GT(byStatus[201], 0);
  EXPECT_EQ(whileDown.size(), size_t(kKills));
  for (const auto& [ref, answer] : whileDown) EXPECT_EQ(answer.status, 500) << ref;
  // Inserts were cut short by the kills and their outcome learnt.
  EXPECT_GT(test::Count(b->Log("error"), "se comprobo que quedo guardado"), 0u);
}

// An insert held on a lock when the server dies, and the server down longer
// than intake waits: the answer is the 503, never the "not stored" 500.
// Once the server is back, intake stores again.
TEST_F(IntakeOnOwnServer, AnInsertCutShortWhileTheServerStaysDownIsAnsweredUnknown) {
  DB& db = b->Db(*cia);
  (void)db.Transaction([&] {
    // The whole (empty) queue locked against inserts, gap included.
    if (auto locked = db.Query("SELECT id FROM eventosv2 FOR UPDATE"); !locked.ok()) return locked.error();
    std::thread killer([&] {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < until &&
             b->Value(*cia, "SELECT COUNT(*) FROM information_schema.INNODB_LOCK_WAITS") == "0")
        std::this_thread::sleep_for(50ms);
      mariadb.Kill();
    });
    httplib::Client api("127.0.0.1", port);
    api.set_read_timeout(90, 0);
    const auto posted = std::chrono::steady_clock::now();
    auto res =
        api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(1, "U1"), "application/xml");
    killer.join();
    EXPECT_TRUE(res && res->status == 503) << (res ? res->body : "no answer") << http->Output();
    if (res) {
      EXPECT_NE(res->body.find("no enviarlo de nuevo antes de comprobar"), std::string::npos) << res->body;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - posted, 15s);
    return Error();
  });
  EXPECT_NE(b->Log("error").find("no se supo a tiempo si el evento se guardo"), std::string::npos);

  mariadb.Start();
  ASSERT_FALSE(HasFailure());
  httplib::Client api("127.0.0.1", port);
  auto again =
      api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, test::ClienteDoc(2, "U2"), "application/xml");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201) << again->body;
  // The insert waited on the lock when the server died: it never stored.
  const auto queue = QueueByRef(*b, *cia);
  EXPECT_EQ(queue.count("U1"), 0u);
  EXPECT_EQ(queue.count("U2"), 1u);
}

}  // namespace
}  // namespace zurt
