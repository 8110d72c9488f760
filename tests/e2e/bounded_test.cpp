// The engine against a cloud that answers too much: an endless poll answer,
// a huge refusal, a huge event that fails. Memory and logs stay bounded,
// and the event too large to read blocks its side until it is parked.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "e2e/harness.h"
#include "platform/process_memory.h"
#include "support/event_doc.h"
#include "support/scripted_cloud.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::ScriptedCloud;
using test::Worker;
namespace fs = std::filesystem;

// A cloud of the test: the project's full schema as the custom schema,
// status posts accepted, and each poll answered by `poll` (given lastid);
// the polls are counted.
class TestCloud {
 public:
  using Poll = std::function<void(int64_t lastid, httplib::Response&)>;
  explicit TestCloud(Poll poll)
      : schema_(test::ReadFile(test::SourceDir() / "schemas" / "esquemazurt.json")),
        poll_(std::move(poll)),
        server_([this](const httplib::Request& req, httplib::Response& res) {
          if (req.path == "/sync/api/v2/esquema/custom") return res.set_content(schema_, "application/json");
          if (req.method == "GET" && req.path == "/sync/api/v2/sync") {
            ++polls_;
            if (req.get_param_value("limit") == "100") ++runs_;
            return poll_(std::stoll(req.get_param_value("lastid")), res);
          }
          res.set_content("{}", "application/json");  // status posts
        }) {}

  std::string ApiHost() const { return server_.url(); }
  int Polls() const { return polls_; }
  // Polls for 100 events: each run of the remote routine starts with one
  // (the engine asks for fewer at other times: a smaller retry, the check
  // that it is caught up).
  int Runs() const { return runs_; }
  // Polls asked after `lastid`.
  int PollsAfter(int64_t lastid) const {
    int n = 0;
    for (const auto& seen : server_.seen())
      if (seen.target.find("lastid=" + std::to_string(lastid)) != std::string::npos) ++n;
    return n;
  }

 private:
  const std::string schema_;
  const Poll poll_;
  std::atomic<int> polls_{0}, runs_{0};
  ScriptedCloud server_;  // last: it answers from the members above
};

std::string EmptyPoll() { return R"({"sucursal":"prueba","data":[]})"; }

// Bytes of all the files under ./logs of the branch.
uintmax_t LogBytes(const Branch& b) {
  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(b.Dir() / "logs"))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

TEST(BoundedExchanges, AnEndlessPollAnswerIsRefusedWithBoundedMemoryAndLogAndItsEventCanBeParked) {
  // Event 5 after lastid 0: an answer of 80 MB with no declared length,
  // made as it is sent (the test does not hold it either).
  constexpr size_t kAnswerBytes = 80'000'000;
  TestCloud cloud([](int64_t lastid, httplib::Response& res) {
    if (lastid != 0) return res.set_content(EmptyPoll(), "application/json");
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      static const std::string head = R"({"sucursal":"prueba","data":[{"id":5,"tipoevento":"X","info1":")";
      static const std::string filler(256 * 1024, 'x');
      if (offset == 0) return sink.write(head.data(), head.size());
      if (offset < kAnswerBytes) return sink.write(filler.data(), filler.size());
      sink.write("\"}]}", 4);
      sink.done();
      return true;
    });
  });
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = cloud.ApiHost(), .apiKey = "key-matriz"});
  b.WriteConfig();
  Worker& engine = b.StartEngine();

  // The event blocks the remote side, named with its id and size.
  auto failure = [&] {
    const auto st = b.Status(cia);
    return st.is_object() ? st["received"]["failure"] : nlohmann::json();
  };
  ASSERT_TRUE(test::WaitFor([&] { return failure().is_object() && failure()["id"] == 5; }, 60s)) << engine.Output();
  const std::string why = failure()["description"].get<std::string>();
  EXPECT_NE(why.find("El evento remoto 5 no se puede leer: la respuesta de QELVAN mide mas de 67108864 bytes"),
            std::string::npos)
      << why;
  // Three runs (each asks for 100, 50, ... 1 events) read no more than the limit at a time.
  ASSERT_TRUE(test::WaitFor([&] { return cloud.Runs() >= 3 && cloud.Polls() >= 3 * 7; }, 60s)) << engine.Output();
  EXPECT_LT(PeakResidentBytes(engine.Pid()), size_t{200} << 20);
  EXPECT_LT(fs::file_size(b.Dir() / "logs" / (LocalDate(Clock::now()) + ".error.log")), uintmax_t{2} << 20);
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM clientes"), "0");

  // Parked, the event is passed over and the polls go on after it.
  const test::Operator zurtsync(b);
  test::Outcome park = zurtsync({"park", cia.name, "remote", "5", "--reason", "no cabe en una respuesta"});
  ASSERT_EQ(park.code, 0) << park.out << park.err;
  ASSERT_TRUE(test::WaitFor([&] { return cloud.PollsAfter(5) >= 1; }, 60s)) << engine.Output();
  EXPECT_EQ(failure()["id"], 0);
  EXPECT_EQ(b.Status(cia)["received"]["success"]["id"], 5);
  EXPECT_EQ(b.Value(cia, "SELECT COUNT(*) FROM eventos_apartados WHERE id = 5"), "1");
}

TEST(BoundedExchanges, AHugeRefusalOfThePollAddsOnlyAFewKiBOfLogPerPoll) {
  const std::string body(20'000'000, 'e');
  TestCloud cloud([&](int64_t, httplib::Response& res) {
    res.status = 500;
    res.set_content(body, "text/plain");
  });
  Branch b;
  b.AddCia({.apiHost = cloud.ApiHost(), .apiKey = "key-matriz"});
  b.WriteConfig();
  Worker& engine = b.StartEngine();

  ASSERT_TRUE(test::WaitFor([&] { return cloud.Polls() >= 1; }, 30s)) << engine.Output();
  const uintmax_t atFirst = LogBytes(b);
  ASSERT_TRUE(test::WaitFor([&] { return cloud.Runs() >= 4; }, 60s)) << engine.Output();
  // Let the fourth run's lines land.
  std::this_thread::sleep_for(2s);
  const int polls = cloud.Polls();
  EXPECT_LT(LogBytes(b) - atFirst, uintmax_t(polls) * 4 * 1024);
  EXPECT_LT(LogBytes(b), uintmax_t{64} << 10);
  EXPECT_NE(b.Log("error").find("No es posible obtener eventos desde QELVAN: 500: eeee"), std::string::npos);
  EXPECT_NE(b.Log("error").find("...[cortado: 20000000 bytes]"), std::string::npos);
}

TEST(BoundedExchanges, AHugeEventThatFailsAtEveryRetryLeavesItsDocumentInTheLogsOnce) {
  // 2 MB in a column of 60 characters, then the same key written twice: it
  // fails in MySQL at every run.
  const std::string doc = test::EventDoc("ALTACLI", "grande")
                              .Write("clientes")
                              .Dbf("NUMCLI", "77")
                              .Keys({{"numcli", "77"}})
                              .Flds({{"nombre", std::string(2'000'000, 'n')}})
                              .Write("clientes")
                              .Dbf("NUMCLI", "77")
                              .Keys({{"numcli", "77"}})
                              .Flds({{"nombre", "otra vez"}})
                              .Xml();
  TestCloud cloud([&](int64_t lastid, httplib::Response& res) {
    if (lastid != 0) return res.set_content(EmptyPoll(), "application/json");
    nlohmann::json event = {{"id", 1}, {"info1", doc}};
    res.set_content(nlohmann::json{{"sucursal", "prueba"}, {"data", nlohmann::json::array({event})}}.dump(),
                    "application/json");
  });
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = cloud.ApiHost(), .apiKey = "key-matriz"});
  b.WriteConfig();
  Worker& engine = b.StartEngine();

  // The first try and four retries.
  ASSERT_TRUE(test::WaitFor([&] { return cloud.Runs() >= 5; }, 90s)) << engine.Output();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(b.Status(cia)["received"]["failure"]["id"], 1);
  EXPECT_LT(LogBytes(b), uintmax_t{1} << 20);
  const std::string debug = b.Log("events.mysql.debug");
  EXPECT_EQ(test::Count(debug, "\r\nQUERY: "), 1u) << debug.substr(0, 2000);
  EXPECT_NE(debug.find("...[cortado: " + std::to_string(doc.size()) + " bytes]"), std::string::npos);
}

}  // namespace
}  // namespace zurt
