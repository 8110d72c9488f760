// The local event table: batches in id order, the send barrier at the
// first unprocessed row, marks and the clean-up at start.
#include <gtest/gtest.h>

#include "support/core_fixture.h"
#include "store/own_events.h"
#include "store/mysql.h"

namespace zurt {
namespace {

using test::CoreLocation;

// A failed query is recorded as a test failure and gives an empty list, so a caller that expects
// no rows still fails and the missing batch is not dereferenced.
std::vector<int64_t> Ids(const Result<std::vector<LocalEvent>>& batch) {
  std::vector<int64_t> ids;
  EXPECT_TRUE(batch.ok()) << batch.error().message();
  if (batch.ok())
    for (const LocalEvent& e : *batch) ids.push_back(e.ID);
  return ids;
}

// Both ends are included: Range(1, 100) has 100 ids. If from is above to, the result is empty.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> v;
  for (int64_t i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(EventStore, EmptyTable) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  auto last = my.GetLastEventIDFail();
  ASSERT_TRUE(last.ok());
  // 0 means that no row is unprocessed; it is an answer, not an error.
  EXPECT_EQ(*last, 0);
  EXPECT_TRUE(Ids(my.GetNotProcessedEvents()).empty());
  EXPECT_TRUE(Ids(my.GetAllNotSentEvents()).empty());
  EXPECT_TRUE(Ids(my.GetNotSentEventsBeforeFail(10)).empty());
  EXPECT_TRUE(my.MarkEventAsSent(42).ok());  // no such row: no effect, no error
}

TEST(EventStore, BatchesOfAHundredInIdOrder) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  // 250 rows make two full batches of 100 and a last one of 50. The ids are expected to start at
  // 1, which needs a table no other test has filled.
  for (int i = 1; i <= 250; ++i) {
    auto id = my.InsertEvent("<event ref=\"" + std::to_string(i) + "\"></event>");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, i);
  }
  auto first = my.GetNotProcessedEvents();
  EXPECT_EQ(Ids(first), Range(1, 100));
  // The index counts from zero, so position 41 holds id 42.
  EXPECT_EQ((*first)[41].XML, "<event ref=\"42\"></event>");
  EXPECT_EQ(Ids(my.GetAllNotSentEvents()), Range(1, 100));

  // A run reads batch after batch, marking as it goes, until one is empty.
  std::vector<int64_t> seen;
  for (;;) {
    auto batch = my.GetNotProcessedEvents();
    ASSERT_TRUE(batch.ok());
    if (batch->empty()) break;
    ASSERT_LE(batch->size(), 100u);
    for (const LocalEvent& e : *batch) {
      EXPECT_EQ(e.MYSQLProc, 0);
      seen.push_back(e.ID);
      // The mark is what moves the loop on: without it the next read would return the same 100
      // rows and the loop would not end.
      ASSERT_TRUE(my.MarkEventAsProcessed(e.ID).ok());
    }
  }
  EXPECT_EQ(seen, Range(1, 250));
  EXPECT_EQ(*my.GetLastEventIDFail(), 0);
}

TEST(EventStore, SendingStopsAtTheFirstUnprocessedRow) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(my.InsertEvent("<event/>").ok());
  // Leaves only 3 unprocessed. Rows 4 and 5 are done but lie behind it, so they must wait.
  for (int64_t id : {1, 2, 4, 5}) ASSERT_TRUE(my.MarkEventAsProcessed(id).ok());

  auto last = my.GetLastEventIDFail();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, 3);
  // The bound itself is left out: with 3 as the first unprocessed row, 1 and 2 may be sent.
  auto before = my.GetNotSentEventsBeforeFail(*last);
  EXPECT_EQ(Ids(before), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ((*before)[0].MYSQLProc, 1);
  EXPECT_EQ((*before)[0].SYNCSent, 0);

  ASSERT_TRUE(my.MarkEventAsSent(1).ok());
  EXPECT_EQ(Ids(my.GetNotSentEventsBeforeFail(3)), (std::vector<int64_t>{2}));
  // This query looks only at the sent mark, so it returns 3 although it is unprocessed, and also
  // the rows behind it.
  EXPECT_EQ(Ids(my.GetAllNotSentEvents()), (std::vector<int64_t>{2, 3, 4, 5}));
}

TEST(EventStore, DerivedRowsAreNeverUnprocessedAndWaitToBeSent) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  // Stored with its processed mark already set, so the row skips the processing queue but still
  // takes its place by id among those to send.
  auto derived = my.InsertEventProcessed("<event type=\"ACTSDOCLI\"></event>");
  ASSERT_TRUE(derived.ok());
  auto posted = my.InsertEvent("<event type=\"MOVCXC\"></event>");
  ASSERT_TRUE(posted.ok());
  EXPECT_GT(*posted, *derived);

  EXPECT_EQ(Ids(my.GetNotProcessedEvents()), std::vector<int64_t>{*posted});
  auto unsent = my.GetAllNotSentEvents();
  ASSERT_EQ(Ids(unsent), (std::vector<int64_t>{*derived, *posted}));
  EXPECT_EQ((*unsent)[0].MYSQLProc, 1);
  EXPECT_EQ((*unsent)[0].XML, "<event type=\"ACTSDOCLI\"></event>");

  ASSERT_TRUE(my.MarkEventAsSent(*derived).ok());
  EXPECT_EQ(Ids(my.GetAllNotSentEvents()), std::vector<int64_t>{*posted});
}

// Half-finished rows stay, and so do finished own events a remote event may
// still meet (tracked in eventos_propios).
TEST(EventStore, CleanUpKeepsHalfFinishedRowsAndTrackedOwnEvents) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  // The rows take ids 1 to 6 in the order listed. Only a, e and f have both marks set; the call
  // below tracks id 6, which is f, so the clean-up deletes just a and e, hence the count of 2.
  f.Exec(
      "INSERT INTO eventosv2 (xml, processed, sent) VALUES "
      "('a',1,1),('b',1,0),('c',0,1),('d',0,0),('e',1,1),('f',1,1)");
  ASSERT_TRUE(TrackOwnEvent(*my.DB, 6, {}).ok());
  Result<uint64_t> deleted = my.DebugEvents();
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 2u);
  ASSERT_TRUE(my.OptimizeTableEvents().ok());
  deleted = my.DebugEvents();
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 0u);  // nothing left to delete, so start-up skips the rebuild
  EXPECT_EQ(f.Rows("SELECT xml, processed, sent FROM eventosv2 ORDER BY id"),
            (std::vector<std::string>{"b|1|0", "c|0|1", "d|0|0", "f|1|1"}));
}

TEST(EventStore, DocumentsRoundTripByteForByte) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  // The literal is split after some hex escapes because an escape takes every hex digit that
  // follows: \xb1 and then "a" would be read as \xb1a. The text mixes accented letters, a euro
  // sign, an entity that must stay as &amp;, leading blanks, a tab and single quotes, each of
  // which a change of charset, trimming or quoting could alter.
  const std::string doc =
      "<event usr=\"Jos\xc3\xa9 Pe\xc3\xb1"
      "a\" ref=\"\xe2\x82\xac 5 &amp; \xc3\x91"
      "and\xc3\xba\">"
      "<action cmd=\"write\" tbl=\"clientes\"><flds nombre=\"  \xc3\x81"
      "ngel\t'x'\"></flds></action></event>";
  auto id = my.InsertEvent(doc);
  ASSERT_TRUE(id.ok());
  auto batch = my.GetNotProcessedEvents();
  ASSERT_EQ(Ids(batch), std::vector<int64_t>{*id});
  EXPECT_EQ((*batch)[0].XML, doc);
}

TEST(EventStore, FailuresAreReportedAndReturned) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  // With the table gone, every statement below fails in the server, so each call must return the
  // error instead of an empty batch or a zero.
  f.Exec("DROP TABLE eventosv2");
  EXPECT_FALSE(my.InsertEvent("<event/>").ok());
  EXPECT_FALSE(my.InsertEventProcessed("<event/>").ok());
  EXPECT_FALSE(my.GetNotProcessedEvents().ok());
  EXPECT_FALSE(my.GetLastEventIDFail().ok());
  EXPECT_FALSE(my.MarkEventAsProcessed(1).ok());
  EXPECT_FALSE(my.DebugEvents().ok());
  std::string errors;
  // The path is relative, so the error logs are looked for under the current directory. At least
  // one of them must name the table, so the failures are logged as well as returned.
  for (const auto& e : std::filesystem::directory_iterator("logs"))
    if (e.path().string().ends_with(".error.log")) errors += test::ReadFile(e.path());
  EXPECT_NE(errors.find("eventosv2"), std::string::npos) << errors;
}

}  // namespace
}  // namespace zurt
