// The table of parked events and the queue counts of a location, on a real
// database: only the event at the head of its stage may be parked, a parked
// row keeps its document, a requeued one goes to the end of the queue, and
// the counts read only the range after the last sent id.
#include <gtest/gtest.h>

#include "support/core_fixture.h"
#include "store/location_state.h"
#include "store/conflicts.h"
#include "store/parked_events.h"
#include "utils/clock.h"

namespace zurt {
namespace {

struct Queue : test::CoreLocation {
  Queue() {
    EXPECT_TRUE(EnsureParkedTable(db()).ok());
    EXPECT_TRUE(EnsureConflictsTable(db()).ok());
  }

  // Adds a row with the given flags; returns its id.
  int64_t Row(int processed, int sent, const std::string& xml = "<event/>") {
    auto r = db().Exec("INSERT INTO eventosv2 (xml, processed, sent) VALUES (?, ?, ?)",
                       {xml, std::to_string(processed), std::to_string(sent)});
    EXPECT_TRUE(r.ok());
    return r.ok() ? static_cast<int64_t>(r->lastInsertId) : 0;
  }
};

TEST(ParkedEvents, OnlyTheHeadOfItsStageIsParkedAndItKeepsItsDocument) {
  Queue q;
  const int64_t finished = q.Row(1, 1);
  const int64_t unsent = q.Row(1, 0, "<event ref=\"sin-enviar\"/>");
  const int64_t blocking = q.Row(0, 0, "<event ref=\"roto\"/>");
  const int64_t behind = q.Row(0, 0);

  struct Case {
    int64_t id;
    const char* refusal;  // nullptr: parked
  } cases[] = {
      {behind, "no es el que bloquea la cola: hay 1 evento(s) pendiente(s) antes que el"},
      {finished, "ya fue aplicado y enviado"},
      {999, "no esta en la cola"},
      {blocking, nullptr},  // first row not applied (the applied, unsent row before it does not count)
      {unsent, nullptr},    // first row not sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Error err = ParkLocalEvent(q.db(), c.id, finished, "MYSQL: tabla faltante", "no aplica nunca");
    if (c.refusal) {
      ASSERT_FALSE(err.ok());
      EXPECT_NE(err.message().find(c.refusal), std::string::npos) << err.message();
    } else {
      EXPECT_TRUE(err.ok()) << err.message();
    }
  }

  EXPECT_EQ(q.Rows("SELECT id FROM eventosv2 ORDER BY id"),
            (std::vector<std::string>{std::to_string(finished), std::to_string(behind)}));
  auto parked = FindParkedEvent(q.db(), kParkedLocal, blocking);
  ASSERT_TRUE(parked.ok() && *parked);
  EXPECT_EQ((*parked)->XML, "<event ref=\"roto\"/>");
  EXPECT_EQ((*parked)->Error, "MYSQL: tabla faltante");
  EXPECT_EQ((*parked)->Reason, "no aplica nunca");
  EXPECT_FALSE((*parked)->Pending);
  EXPECT_TRUE(ParseRFC3339((*parked)->ParkedAt).has_value()) << (*parked)->ParkedAt;

  // Back at the end of the queue, not applied, with the same document.
  Result<int64_t> again = RequeueParkedEvent(q.db(), blocking);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_GT(*again, behind);
  EXPECT_EQ(q.Value("SELECT CONCAT(processed, sent, xml) FROM eventosv2 WHERE id = ?", {std::to_string(*again)}),
            "00<event ref=\"roto\"/>");
  EXPECT_EQ(q.Value("SELECT COUNT(*) FROM eventos_apartados"), "1");  // the unsent one stays parked
  EXPECT_FALSE(RequeueParkedEvent(q.db(), blocking).ok());
}

TEST(ParkedEvents, RemoteParkIsPendingUntilTheEngineStoresTheDocument) {
  Queue q;
  ASSERT_TRUE(ParkRemoteEvent(q.db(), 12, "MYSQL: tabla faltante eventID remote: 12", "dato corrupto").ok());
  EXPECT_FALSE(ParkRemoteEvent(q.db(), 12, "", "otra vez").ok());  // one park per event

  auto pending = FindParkedEvent(q.db(), kParkedRemote, 12);
  ASSERT_TRUE(pending.ok() && *pending);
  EXPECT_TRUE((*pending)->Pending);
  EXPECT_EQ((*pending)->XML, "");
  auto otherSide = FindParkedEvent(q.db(), kParkedLocal, 12);
  ASSERT_TRUE(otherSide.ok());
  EXPECT_FALSE(*otherSide);

  ASSERT_TRUE(CompleteRemotePark(q.db(), 12, "<event ref=\"nube\"/>").ok());
  auto list = ListParkedEvents(q.db());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Side, "remote");
  EXPECT_EQ((*list)[0].XML, "<event ref=\"nube\"/>");
  EXPECT_FALSE((*list)[0].Pending);
  EXPECT_FALSE(RequeueParkedEvent(q.db(), 12).ok());  // only local events go back to the queue
}

TEST(LocationState, CountsReadOnlyTheRangeAfterTheLastSentIdThroughThePrimaryKey) {
  Queue q;
  for (int i = 0; i < 5; ++i) q.Row(1, 1);
  const int64_t lastSent = q.Row(1, 1);
  q.Row(1, 0);
  q.Row(0, 0);
  q.Row(0, 0);
  ASSERT_TRUE(ParkRemoteEvent(q.db(), 40, "", "x").ok());

  nlohmann::json doc = {
      {"sent",
       {{"success", {{"id", lastSent}, {"datetime", "2024-03-07T14:05:09-06:00"}}},
        {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}}}},
      {"received",
       {{"failure", {{"id", 40.0}, {"datetime", "2024-03-07T14:06:00-06:00"}, {"description", "MYSQL: roto"}}}}}};
  LocationState s = StateFromStatus("norte", doc);
  ASSERT_TRUE(ReadQueueCounts(q.db(), s).ok());
  EXPECT_EQ(s.Queued, 2);
  EXPECT_EQ(s.Unsent, 1);
  EXPECT_EQ(s.Parked, 1);
  EXPECT_EQ(s.Sent.SuccessID, lastSent);
  EXPECT_EQ(s.Received.SuccessID, 0);  // missing in the document
  EXPECT_EQ(s.Received.FailureID, 40);
  EXPECT_EQ(s.Received.FailureDescription, "MYSQL: roto");
  EXPECT_TRUE(s.Blocked());

  // The finished rows before the last sent id are never read: a range of the primary key.
  auto plan = q.db().QueryNamed(std::string("EXPLAIN ") + kQueueCountsSql, {std::to_string(lastSent)});
  ASSERT_TRUE(plan.ok()) << plan.error().message();
  ASSERT_EQ(plan->rows.size(), 1u);
  for (size_t i = 0; i < plan->columns.size(); ++i) {
    if (plan->columns[i] == "type") {
      EXPECT_EQ(plan->rows[0][i].value_or(""), "range");
    } else if (plan->columns[i] == "key") {
      EXPECT_EQ(plan->rows[0][i].value_or(""), "PRIMARY");
    }
  }
}

}  // namespace
}  // namespace zurt
