// The installation's id and the ownership of a location's database: two
// installations (two folders) on one MariaDB, started for real.
#include <gtest/gtest.h>

#include <thread>

#include "app/installation_id.h"
#include "app_fixture.h"
#include "qelvan/qelvan.h"
#include "store/mysql.h"
#include "utils/clock.h"

namespace zurt::test {
namespace {

std::string Owner(const std::string& db) {
  auto rows = Server()->Query("SELECT instalacion FROM " + QuoteIdent(db) + ".eventos_instalacion");
  EXPECT_TRUE(rows.ok()) << rows.error().message();
  return rows.ok() && rows->size() == 1 ? *(*rows)[0][0] : "";
}

std::string TodaysErrorLog() { return ReadFile("logs/" + LocalDate(Clock::now()) + ".error.log"); }

TEST(InstallationID, MadeOnceEvenByWorkersStartingTogether) {
  TempDir dir("zinst");
  std::vector<std::string> seen(16);
  std::vector<std::thread> workers;
  for (auto& id : seen) {
    workers.emplace_back([&] {
      Result<std::string> got = LoadInstallationID(dir.path().string());
      id = got.ok() ? *got : "error: " + got.error().message();
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(seen.front().size(), 32u) << seen.front();
  for (const auto& id : seen) EXPECT_EQ(id, seen.front());
  EXPECT_EQ(ReadFile(dir.path() / kInstallationIDFile), seen.front() + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temp file left
  Result<std::string> again = LoadInstallationID(dir.path().string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, seen.front());
}

TEST(InstallationID, AFileWithoutAUsableIdIsAnErrorAndIsLeftAlone) {
  TempDir dir("zinst");
  const fs::path file = dir.path() / kInstallationIDFile;
  WriteFile(file, " sucursal-7_A\r\n");  // edited by hand
  Result<std::string> kept = LoadInstallationID(dir.path().string());
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  EXPECT_EQ(*kept, "sucursal-7_A");

  for (const char* bad : {"", "\n", "dos ids", "con/barra"}) {
    SCOPED_TRACE(bad);
    WriteFile(file, bad);
    EXPECT_FALSE(LoadInstallationID(dir.path().string()).ok());
    EXPECT_EQ(ReadFile(file), bad);
  }
}

// The first start records its installation; another installation (its own
// folder, its configuration edited by hand to name the same location) can
// neither start it nor change anything in it.
TEST_F(AppTest, ALocationsDatabaseBelongsToTheInstallationThatStartedItFirst) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  const json cias = json::array({Entry(name, "k1", cloud.url())});
  WriteConfig(Config(cias));
  App first;
  ASSERT_TRUE(first.StartLocations().ok());
  ASSERT_FALSE(first.InstallationID().empty());
  EXPECT_EQ(ReadFile("instalacion.id"), first.InstallationID() + "\n");
  EXPECT_EQ(Owner(name), first.InstallationID());
  EXPECT_EQ(first.Locations().Get("k1")->InstallationID(), first.InstallationID());
  // The events it sends are keyed by that record (installation and claim time) and its name.
  auto since = Server()->Query("SELECT desde FROM " + QuoteIdent(name) + ".eventos_instalacion");
  ASSERT_TRUE(since.ok() && since->size() == 1);
  EXPECT_EQ(first.Locations().Get("k1")->Qelvan()->KeyScope,
            first.InstallationID() + "/" + *(*since)[0][0] + "/" + name);
  // A finished row: any start of this location by its owner would delete it.
  ASSERT_TRUE(
      Server()->Exec("INSERT INTO " + QuoteIdent(name) + ".eventosv2 (xml, processed, sent) VALUES ('x', 1, 1)").ok());

  TempDir otherDir("zapp-other");
  ScopedCwd inOther(otherDir.path());
  WriteConfig(Config(cias));
  App second;
  ASSERT_TRUE(second.OpenConfig().ok());
  ASSERT_NE(second.InstallationID(), first.InstallationID());

  Error refused = second.StartLocation(MakeCIA(name, "k1", cloud.url()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "La base de datos " + name + " pertenece a la instalacion " + first.InstallationID() +
                                   "; esta instalacion es " + second.InstallationID() + ": la ubicacion no se inicia");
  EXPECT_NE(TodaysErrorLog().find(refused.message()), std::string::npos);
  EXPECT_EQ(second.Locations().Size(), 0u);
  EXPECT_EQ(Owner(name), first.InstallationID());
  auto rows = Server()->Query("SELECT COUNT(*) FROM " + QuoteIdent(name) + ".eventosv2");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0][0], "1");

  // What registration asks before it starts anything.
  Result<std::optional<std::string>> foreign = second.ForeignOwner(name);
  ASSERT_TRUE(foreign.ok()) << foreign.error().message();
  EXPECT_EQ(*foreign, first.InstallationID());
  foreign = first.ForeignOwner(name);
  ASSERT_TRUE(foreign.ok());
  EXPECT_FALSE(*foreign);
}

// A database made by an older version has no owner: the first start claims
// it, and a database that does not exist yet belongs to nobody.
TEST_F(AppTest, ADatabaseOfAnOlderVersionIsClaimedAtItsFirstStart) {
  ScriptedCloud cloud({{kCustomPath, kEventosOnly}});
  const std::string name = NewLocationName();
  WriteConfig(Config(json::array()));
  App app;
  ASSERT_TRUE(app.OpenConfig().ok());
  Result<std::optional<std::string>> none = app.ForeignOwner(name);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(*none);

  ASSERT_TRUE(Server()->Exec("CREATE DATABASE " + QuoteIdent(name)).ok());
  // Older versions made the queue in utf8, which holds no emoji.
  ASSERT_TRUE(Server()
                  ->Exec("CREATE TABLE " + QuoteIdent(name) +
                         ".eventosv2 (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, xml LONGTEXT NOT NULL, "
                         "processed INT NOT NULL DEFAULT 0, sent INT NOT NULL DEFAULT 0) DEFAULT CHARSET=utf8")
                  .ok());
  const std::string queued =
      "<event ref=\"Pe\xC3\xB1"
      "a\"></event>";
  ASSERT_TRUE(Server()->Exec("INSERT INTO " + QuoteIdent(name) + ".eventosv2 (xml) VALUES (?)", {queued}).ok());
  none = app.ForeignOwner(name);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  Error started = app.StartLocation(MakeCIA(name, "k1", cloud.url()));
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(Owner(name), app.InstallationID());

  // The queue's column was changed in place: what it held is intact, and a
  // character outside the Basic Multilingual Plane now fits.
  auto column = Server()->Query(
      "SELECT CHARACTER_SET_NAME, IS_NULLABLE FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = 'eventosv2' AND COLUMN_NAME = 'xml'",
      {name});
  ASSERT_TRUE(column.ok());
  EXPECT_EQ((*column)[0], (SqlRow{"utf8mb4", "NO"}));
  mySql& store = app.Locations().Get("k1")->MySQL();
  const std::string emoji = "<event ref=\"\xF0\x9F\x98\x80\"></event>";
  Result<int64_t> id = store.InsertEvent(emoji);
  ASSERT_TRUE(id.ok()) << id.error().message();
  Result<std::vector<LocalEvent>> events = store.GetNotProcessedEvents();
  ASSERT_TRUE(events.ok());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].XML, queued);
  EXPECT_EQ((*events)[1].XML, emoji);
  // A later start of its owner finds it its own.
  started = app.StartLocation(MakeCIA(name, "k1", cloud.url()));
  EXPECT_TRUE(started.ok()) << started.message();
}

}  // namespace
}  // namespace zurt::test
