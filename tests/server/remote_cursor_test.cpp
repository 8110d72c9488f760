// RemoteCursor keeps the three records of the remote position together: the
// cloud client's LastID, the `remote` row of `eventos_progreso` and the
// status file's received success.
#include "location/remote_cursor.h"

#include <gtest/gtest.h>

#include "qelvan/qelvan.h"
#include "server/engine_fixture.h"
#include "store/parked_events.h"
#include "store/progress.h"
#include "store/status.h"

namespace zurt {
namespace {

using test::EngineLocation;

Progress row(int64_t hecho) {
  Progress p;
  p.MySQL = p.ErpInicio = p.ErpFin = p.Hecho = hecho;
  return p;
}

TEST(RemoteCursor, TakeUpStartsWhereTheDatabaseSaysAndRebuildsAStatusThatSaysLess) {
  struct Case {
    const char* name;
    int64_t statusID;
    int64_t hecho;  // 0: the database has no row yet
    bool rebuild;
    std::string lastID, rebuilt;
    int64_t statusAfter;
  };
  const Case cases[] = {
      {"no row: the status file's id", 7, 0, true, "7", "", 7},
      {"a row ahead of the status: rebuilt", 7, 12, true, "12", " recibido 12", 12},
      {"a row ahead, not the engine: the status stays", 7, 12, false, "12", "", 7},
      {"a row behind the status: the row, the status stays", 7, 5, true, "5", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLocation f;
    ASSERT_TRUE(f.loc->Status()->SetReceivedSuccess(c.statusID).ok());
    if (c.hecho != 0) {
      ASSERT_TRUE(SaveProgress(f.db(), kParkedRemote, row(c.hecho)).ok());
    }
    f.loc->Qelvan()->LastID = "999";

    Result<std::string> rebuilt = RemoteCursor::TakeUp(*f.loc, c.rebuild);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message();
    EXPECT_EQ(*rebuilt, c.rebuilt);
    EXPECT_EQ(f.loc->Qelvan()->LastID, c.lastID);
    EXPECT_EQ(f.loc->Status()->GetLastReceivedID(), std::to_string(c.statusAfter));
  }
}

TEST(RemoteCursor, AdvanceSkipAndAPaidReportMoveTheCloudIdAndTheStatusTogether) {
  EngineLocation f;
  ASSERT_TRUE(f.loc->Status()->SetReceivedFailure(3, "fallo").ok());
  Result<RemoteCursor> cursor = RemoteCursor::Open(*f.loc);
  ASSERT_TRUE(cursor.ok()) << cursor.error().message();

  ASSERT_TRUE(cursor->Advance(3));
  EXPECT_EQ(f.loc->Qelvan()->LastID, "3");
  EXPECT_EQ(f.loc->Status()->GetLastReceivedID(), "3");
  EXPECT_EQ(f.loc->Status()->GetLastFailReceivedID(), 0);

  ASSERT_TRUE(f.loc->Status()->SetReceivedFailure(9, "bloqueado").ok());
  cursor->Skip(9);  // an operator parked 9
  EXPECT_EQ(f.loc->Qelvan()->LastID, "9");
  EXPECT_EQ(f.loc->Status()->GetLastReceivedID(), "9");
  EXPECT_EQ(f.loc->Status()->GetLastFailReceivedID(), 0);

  // Event 10's ERP call returned and its completion waits for the next
  // commit: it is reported only once that commit is made.
  cursor->OweCompletion(10);
  ASSERT_TRUE(cursor->Done(10));
  EXPECT_TRUE(cursor->ReportOwed());
  EXPECT_EQ(f.loc->Qelvan()->LastID, "9");
  ASSERT_TRUE(cursor->Settle().ok());
  EXPECT_FALSE(cursor->ReportOwed());
  EXPECT_EQ(f.loc->Qelvan()->LastID, "10");
  Result<Progress> committed = ReadProgress(f.db(), kParkedRemote);
  ASSERT_TRUE(committed.ok());
  EXPECT_EQ(committed->ErpFin, 10);
  EXPECT_EQ(committed->Hecho, 10);
  EXPECT_EQ(cursor->Committed().Hecho, 10);
  ASSERT_TRUE(f.loc->Status()->WritePending().ok());
  EXPECT_EQ(f.loc->Status()->GetLastReceivedID(), "10");
}

}  // namespace
}  // namespace zurt
