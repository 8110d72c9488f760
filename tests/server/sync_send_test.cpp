// SyncSend against a real database and the scripted cloud.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/engine_fixture.h"
#include "server/routines/routines.h"

namespace zurt {
namespace {

using test::ClienteDoc;
using test::Count;
using test::EngineLocation;
using test::kKey;
using namespace std::chrono_literals;

// A plug-in whose MySQL pre-hook takes a while, so a local run lasts.
class SlowPlugin : public test::RecordingPlugin {
 public:
  using RecordingPlugin::RecordingPlugin;
  // Six rows at 150 ms each keep a local run going for at least 900 ms, so a sending run started
  // 200 ms in overlaps it. The base hook still does its work after the pause.
  Result<std::string> PreEventoMySql(const EventPluginArgs& a) override {
    std::this_thread::sleep_for(150ms);
    return RecordingPlugin::PreEventoMySql(a);
  }
};

// The refs of the documents the cloud accepted, in order.
std::vector<std::string> AcceptedRefs(EngineLocation& f) {
  std::vector<std::string> refs;
  // A document that does not parse becomes "?" instead of being skipped, so sizes and positions
  // still match what the cloud accepted.
  for (const std::string& xml : f.cloud.Accepted()) {
    auto ev = ParseEventXML(xml);
    refs.push_back(ev.ok() ? ev->Ref : "?");
  }
  return refs;
}

TEST(SyncSend, StopsBelowTheLowestUnappliedRowAndResumesOnceItIsApplied) {
  EngineLocation f;
  // The last argument says whether the row is already applied, so row 6 is the only gap.
  for (int i = 1; i <= 8; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), i != 6);

  SyncSend(kKey, f.registry);
  // Rows 7 and 8 are applied too, but they wait behind row 6: sending follows the id order and
  // never jumps over a row that is not applied.
  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5"}));
  EXPECT_EQ(f.Value("SELECT GROUP_CONCAT(id ORDER BY id) FROM eventosv2 WHERE sent = 0"), "6,7,8");
  ASSERT_EQ(f.cloud.Statuses().size(), 1u);  // after the complete batch
  EXPECT_EQ(f.StatusFile()["sent"]["success"]["id"], 5);

  ASSERT_TRUE(f.loc->MySQL().MarkEventAsProcessed(6).ok());
  SyncSend(kKey, f.registry);
  // The cloud's list accumulates over both runs: five from the first and three from the second, so
  // no row went out twice.
  EXPECT_EQ(AcceptedRefs(f).size(), 8u);
  EXPECT_EQ(AcceptedRefs(f).back(), "R8");
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2 WHERE sent = 0"), "0");
}

TEST(SyncSend, AStatusThatCannotBeWrittenStopsSendingUntilItIs) {
  EngineLocation f;
  for (int i = 1; i <= 3; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), true);
  f.BreakStatusFile();

  // The first run posts R1 and marks it sent, then fails to write the status and ends. The second
  // run must find the status unwritable before it posts anything, or R2 would show up in the
  // accepted list.
  SyncSend(kKey, f.registry);
  SyncSend(kKey, f.registry);

  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1"}));
  EXPECT_EQ(f.Queue(), (std::vector<std::string>{"1|1|1", "2|1|0", "3|1|0"}));
  EXPECT_TRUE(f.cloud.Statuses().empty());
  // One line from each of the two runs.
  EXPECT_EQ(Count(f.TodayLog("error"), "No se pudo escribir el status; la rutina se detiene"), 2u);

  f.FreeStatusFile();
  SyncSend(kKey, f.registry);

  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(f.StatusFile()["sent"]["success"]["id"], 3);
}

TEST(SyncSend, AllUnsentRowsGoOutInBatchesWithAStatusPostAfterEach) {
  EngineLocation f;
  // 230 is not a multiple of the batch size, so the last, partial batch must also end with a
  // status post.
  for (int i = 1; i <= 230; ++i) f.Insert(ClienteDoc(std::to_string(10000 + i), "R" + std::to_string(i)), true);

  SyncSend(kKey, f.registry);

  auto refs = AcceptedRefs(f);
  ASSERT_EQ(refs.size(), 230u);
  for (int i = 1; i <= 230; ++i) ASSERT_EQ(refs[i - 1], "R" + std::to_string(i));
  EXPECT_EQ(f.cloud.Statuses().size(), 3u);  // 100, 100, 30
}

TEST(SyncSend, RefusedRowIsRecordedOnceRetriedAndClearedWhenAccepted) {
  EngineLocation f;
  for (int i = 1; i <= 5; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), true);
  // The closing quote is part of the search, so the predicate matches R3 itself and not a longer
  // ref that begins with it.
  f.cloud.Refuse([](const std::string& xml) { return xml.find("ref=\"R3\"") != std::string::npos; });

  SyncSend(kKey, f.registry);
  // The second run starts again at row 3 and meets the same refusal. Rows 4 and 5 stay behind it
  // in both runs.
  SyncSend(kKey, f.registry);

  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1", "R2"}));
  auto failure = f.StatusFile()["sent"]["failure"];
  EXPECT_EQ(failure["id"], 3);
  std::string desc = failure["description"];
  // A find from position 0 that returns 0 is a prefix test. Only the start and the end of the
  // description are fixed, so the detail between them may vary.
  EXPECT_EQ(desc.rfind("No es posible enviar evento hacia QELVAN: 500", 0), 0u) << desc;
  EXPECT_TRUE(desc.ends_with(" eventID local: 3")) << desc;
  EXPECT_EQ(f.cloud.Statuses().size(), 1u);  // recorded once
  // The log gets a line for every attempt, while the unchanged failure is neither recorded nor
  // posted a second time.
  EXPECT_EQ(Count(f.TodayLog("error"), "eventID local: 3"), 2u);

  f.cloud.Refuse(nullptr);
  SyncSend(kKey, f.registry);
  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5"}));
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  // Index 0 is the post that announced the failure. Index 1 is the next one, and it must already
  // carry the cleared failure.
  EXPECT_EQ(f.cloud.Statuses()[1]["sent"]["failure"]["id"], 0);  // cleared and posted at row 3
}

TEST(SyncSend, RowAcceptedButNotMarkedIsPostedAgain) {
  EngineLocation f;
  for (int i = 1; i <= 5; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), true);
  // The database refuses to mark row 4 sent.
  f.Exec(
      "CREATE TRIGGER no_marcar BEFORE UPDATE ON eventosv2 FOR EACH ROW "
      "IF NEW.id = 4 AND NEW.sent = 1 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no'; END IF");

  // The run ends at row 4 once the mark fails, so R5 is not tried. Row 4 keeps sent = 0, which is
  // why the next run posts it again: a document can reach the cloud twice, but it is not lost.
  SyncSend(kKey, f.registry);
  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);  // not a send failure

  f.Exec("DROP TRIGGER no_marcar");
  SyncSend(kKey, f.registry);
  EXPECT_EQ(AcceptedRefs(f), (std::vector<std::string>{"R1", "R2", "R3", "R4", "R4", "R5"}));
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2 WHERE sent = 0"), "0");
}

TEST(SyncSend, AnySendClearsAFailureRecordedByLocalProcessing) {
  EngineLocation f;
  f.Insert(ClienteDoc("00001", "R1"), true);
  // Id 9 is not in the queue, so the failure is cleared by the success of another row, not by a
  // retry of its own.
  ASSERT_TRUE(f.loc->Status()->SetSentFailure(9, "MYSQL: algo eventID local: 9").ok());

  SyncSend(kKey, f.registry);

  EXPECT_EQ(f.StatusFile()["sent"]["failure"]["id"], 0);
  ASSERT_GE(f.cloud.Statuses().size(), 1u);
  EXPECT_EQ(f.cloud.Statuses()[0]["sent"]["failure"]["id"], 0);
}

TEST(SyncSend, NothingToSendTouchesNeitherStatusNorCloud) {
  EngineLocation f;
  f.Insert(ClienteDoc("00001", "R1"));  // not applied yet
  SyncSend(kKey, f.registry);
  EXPECT_TRUE(f.cloud.Accepted().empty());
  EXPECT_TRUE(f.cloud.Statuses().empty());
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "logs" / (LocalDate(Clock::now()) + ".events.send.log")));
  // The send slot must be free again even when the run had nothing to do.
  EXPECT_FALSE(f.loc->Running(RunSlot::Send));
}

// The local and sending runs of a tick start together: the sending run
// takes what the local run applies while it applies it, and ends only once
// the local run has ended with nothing applied left over.
TEST(SyncSend, KeepsTakingWhatTheLocalRunAppliesUntilThatRunHasEnded) {
  EngineLocation f;
  f.loc->AddEventPlugin(std::make_shared<SlowPlugin>("lento", f.pluginCalls), "lento");
  for (int i = 1; i <= 6; ++i) f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)));

  struct Case {
    const char* name;
    std::chrono::milliseconds sendStartsAfter;  // after the local run started (negative: before)
  };
  for (Case c : {Case{"sending run starts during the local run", 200ms},
                 Case{"sending run starts a moment before the local run", -300ms}}) {
    SCOPED_TRACE(c.name);
    f.Exec("UPDATE eventosv2 SET processed = 0, sent = 0");
    // The cloud keeps what it accepted in the earlier case, so the second case compares only what
    // comes after the first six.
    size_t before = f.cloud.Accepted().size();
    std::thread local, send;
    if (c.sendStartsAfter < 0ms) {
      send = std::thread([&] { SyncSend(kKey, f.registry); });
      // Nothing is applied during these 300 ms, and the sending run must still be there when the
      // local run begins. If it gave up on an empty queue, no ref would arrive in this case.
      std::this_thread::sleep_for(-c.sendStartsAfter);
      local = std::thread([&] { ProcessLocalEvents(kKey, f.registry); });
    } else {
      local = std::thread([&] { ProcessLocalEvents(kKey, f.registry); });
      std::this_thread::sleep_for(c.sendStartsAfter);
      send = std::thread([&] { SyncSend(kKey, f.registry); });
    }
    // The sending thread is joined first on purpose: after joining the local one, the check on its
    // slot would hold whatever the order in which the runs ended.
    send.join();
    // The sending run ended after the local run, with every row sent.
    EXPECT_FALSE(f.loc->Running(RunSlot::Local));
    local.join();
    auto refs = AcceptedRefs(f);
    EXPECT_EQ(std::vector<std::string>(refs.begin() + static_cast<long>(before), refs.end()),
              (std::vector<std::string>{"R1", "R2", "R3", "R4", "R5", "R6"}));
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0"), "0");
  }
}

}  // namespace
}  // namespace zurt
