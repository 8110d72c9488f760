#include "utils/db_mysql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;
using test::Mysql;
using test::TempDatabase;

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

std::string Scalar(DB& db, const std::string& sql, const SqlParams& params = {}) {
  auto rows = db.Query(sql, params);
  if (!rows.ok()) return "error: " + rows.error().message();
  if (rows->size() != 1 || rows->front().empty() || !rows->front()[0]) return "no single value";
  return *rows->front()[0];
}

TEST(OpenMYSQL, FailedPingReturnsPoolErrorAndOneLogLine) {
  const auto& s = Mysql();
  const std::string badPassword = "wrong-Secret-9431";
  struct Case {
    const char* name;
    std::string password, port, wantInError;
  } cases[] = {
      {"wrong password", badPassword, s.port, "Error 1045"},
      {"closed port", badPassword, std::to_string(test::FreePort()), "Error 2002"},
  };
  for (const auto& c : cases) {
    test::TempDir dir("zt-db");
    fs::create_directory(dir.path() / "logs");
    test::ScopedCwd cwd(dir.path());
    testing::internal::CaptureStdout();
    OpenResult r = OpenMYSQL(s.user, c.password, s.host, c.port, "");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(r.db, nullptr) << c.name;
    ASSERT_FALSE(r.err.ok()) << c.name;
    EXPECT_NE(r.err.message().find(c.wantInError), std::string::npos) << r.err.message();
    EXPECT_EQ(r.err.message().find(badPassword), std::string::npos);

    std::string log = test::ReadFile(dir.path() / "logs" / (LocalDate(Clock::now()) + ".error.log"));
    EXPECT_EQ(CountLines(log), 1u) << log;
    EXPECT_NE(log.find("db_mysql.cpp | LINEA: "), std::string::npos) << log;
    EXPECT_NE(log.find("| ERROR: " + r.err.message() + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(badPassword), std::string::npos);
    EXPECT_EQ(out, log);
    EXPECT_EQ(r.db->OpenConnections(), 0);
  }
}

// The error log names the reporting source as the repository does, the same
// on every machine, never by the build machine's absolute path.
TEST(OpenMYSQL, ErrorLineNamesTheSourceFromTheRepositoryRoot) {
  const auto& s = Mysql();
  test::TempDir dir("zt-db");
  fs::create_directory(dir.path() / "logs");
  test::ScopedCwd cwd(dir.path());
  testing::internal::CaptureStdout();
  OpenResult r = OpenMYSQL(s.user, s.password, s.host, std::to_string(test::FreePort()), "");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r.err.ok());
  std::string log = test::ReadFile(dir.path() / "logs" / (LocalDate(Clock::now()) + ".error.log"));
  EXPECT_NE(log.find("] MODULO: src/utils/db_mysql.cpp | LINEA: "), std::string::npos) << log;
}

TEST(DBPool, ValuesRoundTripByteForByte) {
  TempDatabase tdb;
  auto db = tdb.Open();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, txt VARCHAR(100), bin BLOB, "
                       "big LONGTEXT, n DECIMAL(10,2), d DATETIME) CHARACTER SET utf8mb4")
                  .ok());
  const std::string accented = "ñandú café € Ünïcödé 😀";
  const std::string binary("\0\xff\x01'\"\\`\r\n\xc3", 10);
  const std::string big5k(5000, 'a'), big100k = std::string(100000, 'b') + "ñ";
  const std::vector<SqlParams> rows = {
      {accented, binary, big5k, "10.50", "2024-03-07 14:05:09"},
      {std::nullopt, std::nullopt, big100k, std::nullopt, std::nullopt},
      {"", "", "", "-0.01", "1999-12-31 23:59:59"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    auto r = db->Exec("INSERT INTO t (txt, bin, big, n, d) VALUES (?, ?, ?, ?, ?)", rows[i]);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->lastInsertId, i + 1);
    EXPECT_EQ(r->rowsAffected, 1u);
  }
  // Both protocols: prepared (with a parameter) and text (without).
  auto prepared = db->Query("SELECT txt, bin, big, n, d FROM t WHERE id > ? ORDER BY id", {"0"});
  auto text = db->Query("SELECT txt, bin, big, n, d FROM t ORDER BY id");
  for (auto* got : {&prepared, &text}) {
    ASSERT_TRUE(got->ok()) << got->error().message();
    ASSERT_EQ((*got)->size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((**got)[i], rows[i]) << "row " << i;
  }
  // The server stored the text as UTF-8, not as re-encoded bytes.
  EXPECT_EQ(Scalar(*db, "SELECT CHAR_LENGTH(txt) FROM t WHERE id = 1"), "22");
  EXPECT_EQ(Scalar(*db, "SELECT HEX(txt) = HEX(?) FROM t WHERE id = ?", {accented, "1"}), "1");
  EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM t WHERE txt = ?", {accented}), "1");
  EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM t WHERE txt IS NULL AND n IS NULL"), "1");

  auto upd = db->Exec("UPDATE t SET n = ? WHERE id <> ?", {"1.00", "99"});
  ASSERT_TRUE(upd.ok());
  EXPECT_EQ(upd->rowsAffected, 3u);
  upd = db->Exec("UPDATE t SET n = ?", {"1.00"});
  ASSERT_TRUE(upd.ok());
  EXPECT_EQ(upd->rowsAffected, 0u);  // unchanged rows are not counted
}

TEST(DBPool, QueryNamedGivesColumnNames) {
  TempDatabase tdb;
  auto db = tdb.Open();
  ASSERT_TRUE(db->Exec("CREATE TABLE `we``ird` (a INT PRIMARY KEY, b INT, KEY idx_b (b))").ok());
  auto idx = db->QueryNamed("SHOW INDEX FROM " + QuoteIdent("we`ird"));
  ASSERT_TRUE(idx.ok()) << idx.error().message();
  auto col = [&](const std::string& name) {
    for (size_t i = 0; i < idx->columns.size(); ++i)
      if (idx->columns[i] == name) return i;
    return idx->columns.size();
  };
  ASSERT_LT(col("Key_name"), idx->columns.size());
  ASSERT_LT(col("Column_name"), idx->columns.size());
  std::vector<std::string> keys;
  for (const auto& row : idx->rows) keys.push_back(*row[col("Key_name")] + ":" + *row[col("Column_name")]);
  EXPECT_EQ(keys, (std::vector<std::string>{"PRIMARY:a", "idx_b:b"}));

  auto named = db->QueryNamed("SELECT ? AS uno, ? AS `dos tres`", {"1", std::nullopt});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->columns, (std::vector<std::string>{"uno", "dos tres"}));
  ASSERT_EQ(named->rows.size(), 1u);
  EXPECT_EQ(named->rows[0], (SqlRow{"1", std::nullopt}));
}

TEST(DBPool, StatementErrorsLeaveThePoolUsable) {
  TempDatabase tdb;
  auto db = tdb.Open();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (k INT PRIMARY KEY)").ok());
  ASSERT_TRUE(db->Exec("INSERT INTO t VALUES (?)", {"1"}).ok());

  auto dup = db->Exec("INSERT INTO t VALUES (?)", {"1"});
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().message().find("Error 1062 (23000): Duplicate entry"), std::string::npos)
      << dup.error().message();
  auto count = db->Exec("DELETE FROM t WHERE k = ? OR k = ?", {"1"});
  ASSERT_FALSE(count.ok());
  EXPECT_NE(count.error().message().find("sql: expected 2 arguments, got 1"), std::string::npos) << count.error().message();
  EXPECT_FALSE(db->Query("SELEC 1").ok());
  EXPECT_FALSE(db->Query("SELECT * FROM missing WHERE k = ?", {"1"}).ok());

  EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM t WHERE k = ?", {"1"}), "1");
  EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM t"), "1");

  // The server quotes statement text in its errors; the password stays out.
  const std::string& pw = Mysql().password;
  ASSERT_GE(pw.size(), 4u);
  auto leak = db->Query("SELECT * FROM `" + pw + "` WHERE 1 = ?", {"1"});
  ASSERT_FALSE(leak.ok());
  EXPECT_EQ(leak.error().message().find(pw), std::string::npos) << leak.error().message();
  leak = db->Query("SELECT nope FROM t WHERE k = '" + pw + "'");
  ASSERT_FALSE(leak.ok());
  EXPECT_EQ(leak.error().message().find(pw), std::string::npos) << leak.error().message();
}

TEST(DBPool, ConnectionKilledOnTheServerIsReplaced) {
  TempDatabase tdb;
  auto db = tdb.Open();
  auto admin = TempDatabase::OpenServer();
  db->SetMaxOpenConns(1);  // every statement runs on the one pooled connection
  std::string id = Scalar(*db, "SELECT CONNECTION_ID()");
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(admin->Exec("KILL CONNECTION " + id).ok()) << round;
    // Alternate the text and the prepared-statement paths, and let the
    // server finish closing the socket only on some rounds.
    if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string next = round % 2 == 0 ? Scalar(*db, "SELECT CONNECTION_ID()")
                                      : Scalar(*db, "SELECT CONNECTION_ID() + ? - 1", {"1"});
    ASSERT_EQ(next.find("error"), std::string::npos) << next;
    EXPECT_NE(next, id);
    EXPECT_EQ(db->OpenConnections(), 1);
    id = next;
  }
  auto ins = db->Exec("CREATE TABLE t (k INT)");
  ASSERT_TRUE(ins.ok());
  ASSERT_TRUE(admin->Exec("KILL CONNECTION " + id).ok());
  ASSERT_TRUE(db->Exec("INSERT INTO t VALUES (?)", {"7"}).ok());
  EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM t"), "1");  // ran exactly once
}

TEST(DBPool, SixtyFourThreadsNeverOpenMoreThanFifty) {
  TempDatabase tdb;
  auto db = tdb.Open();
  auto admin = TempDatabase::OpenServer();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  int maxClient = 0, maxServer = 0;
  std::thread monitor([&] {
    while (!done) {
      maxClient = std::max(maxClient, db->OpenConnections());
      auto n = admin->Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ?", {tdb.name()});
      if (n.ok() && n->size() == 1) maxServer = std::max(maxServer, std::stoi(*(*n)[0][0]));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // All threads start together and hold each connection 100 ms, so the
  // pool reaches its limit even on a loaded machine.
  std::latch start(64);
  std::vector<std::thread> workers;
  for (int t = 0; t < 64; ++t)
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 4; ++i) {
        auto r = i % 2 ? db->Query("SELECT SLEEP(0.1), ?", {std::to_string(t)}) : db->Query("SELECT SLEEP(0.1)");
        if (!r.ok()) ++failures;
      }
    });
  for (auto& w : workers) w.join();
  done = true;
  monitor.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(maxClient, 50);
  EXPECT_LE(maxServer, 50);
  EXPECT_GE(maxServer, 2);
  EXPECT_LE(db->OpenConnections(), 50);

  // Lowering the limits closes the idle connections beyond them.
  db->SetMaxOpenConns(3);
  EXPECT_LE(db->OpenConnections(), 3);
  db->SetMaxIdleConns(0);
  EXPECT_EQ(db->OpenConnections(), 0);
  EXPECT_EQ(Scalar(*db, "SELECT 1"), "1");
  EXPECT_EQ(db->OpenConnections(), 0);  // nothing may stay idle
}

TEST(DBPool, ClosedPoolRefusesWork) {
  TempDatabase tdb;
  auto db = tdb.Open();
  ASSERT_EQ(Scalar(*db, "SELECT ?", {"x"}), "x");
  EXPECT_EQ(db->OpenConnections(), 1);
  db->Close();
  EXPECT_EQ(db->OpenConnections(), 0);
  auto r = db->Query("SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "sql: database is closed");
  EXPECT_FALSE(db->Ping().ok());
}

TEST(DBPool, QuoteIdent) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"arts", "`arts`"}, {"a`b", "`a``b`"}, {"``", "``````"}, {"", "``"}, {"x` OR 1", "`x`` OR 1`"}};
  for (const auto& c : cases) EXPECT_EQ(QuoteIdent(c.in), c.want);
}

}  // namespace
}  // namespace zurt
