#include "utils/db_mysql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/latch.h"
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

// Inside a transaction whose snapshot was taken, a read apart sees a row
// another connection committed since, and not the transaction's own
// uncommitted write; it takes no lock that holds the other writer up.
TEST(DBPool, AReadApartSeesWhatCommittedSinceTheTransactionsSnapshot) {
  TempDatabase tdb;
  auto db = tdb.Open();
  auto other = tdb.Open();
  ASSERT_TRUE(db->Exec("CREATE TABLE t (id INT PRIMARY KEY) ENGINE=InnoDB").ok());
  ASSERT_TRUE(db->Exec("INSERT INTO t VALUES (1)").ok());
  std::string inside, apart;
  Error err = db->Transaction([&]() -> Error {
    EXPECT_EQ(Scalar(*db, "SELECT COUNT(*) FROM t"), "1");  // the transaction's snapshot
    EXPECT_TRUE(db->Exec("INSERT INTO t VALUES (2)").ok());
    std::thread writer([&] { EXPECT_TRUE(other->Exec("INSERT INTO t VALUES (3)").ok()); });
    writer.join();
    inside = Scalar(*db, "SELECT GROUP_CONCAT(id ORDER BY id) FROM t");
    auto rows = db->QueryApart("SELECT GROUP_CONCAT(id ORDER BY id) FROM t");
    if (!rows.ok()) return rows.error();
    apart = rows->size() == 1 && rows->front()[0] ? *rows->front()[0] : "";
    return Error();
  });
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(inside, "1,2");
  EXPECT_EQ(apart, "1,3");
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
  EXPECT_NE(count.error().message().find("sql: expected 2 arguments, got 1"), std::string::npos)
      << count.error().message();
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
  test::ScopedMySQLBudget budget({.maxConns = 1});  // every statement runs on the one pooled connection
  auto db = tdb.Open();
  auto admin = TempDatabase::OpenAdmin();
  std::string id = Scalar(*db, "SELECT CONNECTION_ID()");
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(admin->Exec("KILL CONNECTION " + id).ok()) << round;
    // Alternate the text and the prepared-statement paths, and let the
    // server finish closing the socket only on some rounds.
    if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string next =
        round % 2 == 0 ? Scalar(*db, "SELECT CONNECTION_ID()") : Scalar(*db, "SELECT CONNECTION_ID() + ? - 1", {"1"});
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

// Connections the server holds on any of `names`, seen from a pool of its own.
int ServerConnectionsTo(DB& admin, const std::vector<std::string>& names) {
  std::string in = "?";
  for (size_t i = 1; i < names.size(); ++i) in += ", ?";
  SqlParams params(names.begin(), names.end());
  auto n = admin.Query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB IN (" + in + ")", params);
  return n.ok() && n->size() == 1 ? std::stoi(*(*n)[0][0]) : -1;
}

// Polls `probe` for up to five seconds until it gives `want`; returns the last value.
template <typename Probe>
int Eventually(int want, Probe probe) {
  int got = probe();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       got != want && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = probe();
  }
  return got;
}

// Many threads on several databases share one budget: never more
// connections than the budget, on the client or on the server, and every
// statement (the same prepared text on every database) lands in its own
// database however the connections move between them.
TEST(DBPool, ThreadsOnSeveralDatabasesShareTheBudget) {
  test::ScopedMySQLBudget budget({.maxConns = 5});
  std::vector<std::unique_ptr<TempDatabase>> tdbs;
  std::vector<std::shared_ptr<DB>> dbs;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    tdbs.push_back(std::make_unique<TempDatabase>());
    dbs.push_back(tdbs.back()->Open());
    names.push_back(tdbs.back()->name());
    ASSERT_TRUE(dbs.back()->Exec("CREATE TABLE t (who INT, n INT)").ok());
  }
  auto admin = TempDatabase::OpenAdmin();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  int maxClient = 0, maxServer = 0;
  std::thread monitor([&] {
    while (!done) {
      maxClient = std::max(maxClient, dbs[0]->OpenConnections());
      maxServer = std::max(maxServer, ServerConnectionsTo(*admin, names));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // All threads start together and hold each connection a moment, so the
  // budget is reached even on a loaded machine.
  constexpr int kThreads = 24, kRounds = 4;
  test::Latch start(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      DB& db = *dbs[t % 3];
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        if (!db.Query("SELECT SLEEP(0.05)").ok()) ++failures;
        if (!db.Exec("INSERT INTO t (who, n) VALUES (?, ?)", {std::to_string(t), std::to_string(i)}).ok()) ++failures;
      }
    });
  for (auto& w : workers) w.join();
  done = true;
  monitor.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(maxClient, 5);
  EXPECT_LE(maxServer, 5);
  EXPECT_GE(maxServer, 2);
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(Scalar(*dbs[d], "SELECT COUNT(*) FROM t"), std::to_string(kThreads / 3 * kRounds)) << names[d];
    EXPECT_EQ(Scalar(*dbs[d], "SELECT COUNT(*) FROM t WHERE who % 3 <> ?", {std::to_string(d)}), "0") << names[d];
  }

  // Lowering the budget closes the idle connections beyond it.
  SetMySQLMaxConns(2);
  EXPECT_LE(dbs[0]->OpenConnections(), 2);
  EXPECT_EQ(Scalar(*dbs[1], "SELECT 1"), "1");
}

TEST(DBPool, IdleConnectionsCloseAfterTheirTimeAndWithTheirLastHandle) {
  TempDatabase a, b;
  auto admin = TempDatabase::OpenAdmin();
  {
    test::ScopedMySQLBudget budget({.maxConns = 3, .idleClose = std::chrono::milliseconds(300)});
    auto db = a.Open();
    ASSERT_EQ(Scalar(*db, "SELECT ?", {"x"}), "x");
    EXPECT_EQ(ServerConnectionsTo(*admin, {a.name()}), 1);
    EXPECT_EQ(Eventually(0, [&] { return db->OpenConnections(); }), 0);
    // The server drops a closed connection from its list a moment later.
    EXPECT_EQ(Eventually(0, [&] { return ServerConnectionsTo(*admin, {a.name()}); }), 0);
    EXPECT_EQ(Scalar(*db, "SELECT ?", {"y"}), "y");  // a new one when needed again
  }
  // A location let go: the connections pointed at its database close at
  // once, the others stay.
  auto onA = a.Open(), onB = b.Open();
  ASSERT_EQ(Scalar(*onA, "SELECT 1"), "1");
  ASSERT_EQ(Scalar(*onB, "SELECT 1"), "1");
  std::thread holder([&] { (void)onB->Query("SELECT SLEEP(0.3)"); });  // a second connection, on b
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(Scalar(*onA, "SELECT 2"), "2");
  holder.join();
  const int before = onB->OpenConnections();
  EXPECT_EQ(ServerConnectionsTo(*admin, {a.name()}), 1);
  onA.reset();
  EXPECT_EQ(Eventually(0, [&] { return ServerConnectionsTo(*admin, {a.name()}); }), 0);
  EXPECT_EQ(onB->OpenConnections(), before - 1);
  EXPECT_EQ(Scalar(*onB, "SELECT 1"), "1");
}

// A connection keeps its prepared statements while it stays on one
// database, and closes them when it is pointed at another: with hundreds of
// databases, statements kept for each would fill the process's memory.
TEST(DBPool, StatementsAreKeptForTheDatabaseTheConnectionPointsAt) {
  TempDatabase a, b;
  test::ScopedMySQLBudget budget({.maxConns = 1});  // every statement on the one connection
  auto onA = a.Open(), onB = b.Open();
  auto session = [](DB& db, const char* counter) {
    return Scalar(db,
                  std::string("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = '") +
                      counter + "'");
  };
  const char* insert = "INSERT INTO t (n) VALUES (?)";
  ASSERT_TRUE(onA->Exec("CREATE TABLE t (n INT)").ok());
  ASSERT_TRUE(onB->Exec("CREATE TABLE t (n INT)").ok());
  const std::string prepared = session(*onB, "COM_STMT_PREPARE"), closed = session(*onB, "COM_STMT_CLOSE");
  auto since = [](const std::string& now, const std::string& before) { return std::stoi(now) - std::stoi(before); };
  for (const char* n : {"1", "2", "3"}) ASSERT_TRUE(onA->Exec(insert, {n}).ok());
  EXPECT_EQ(since(session(*onA, "COM_STMT_PREPARE"), prepared), 1);  // prepared once, reused
  EXPECT_EQ(since(session(*onA, "COM_STMT_CLOSE"), closed), 0);
  ASSERT_TRUE(onB->Exec(insert, {"4"}).ok());
  EXPECT_EQ(since(session(*onB, "COM_STMT_CLOSE"), closed), 1);  // a's statement went with the switch
  ASSERT_TRUE(onA->Exec(insert, {"5"}).ok());                    // prepared again, on a
  EXPECT_EQ(since(session(*onA, "COM_STMT_PREPARE"), prepared), 3);
  EXPECT_EQ(Scalar(*onA, "SELECT GROUP_CONCAT(n ORDER BY n) FROM t"), "1,2,3,5");
  EXPECT_EQ(Scalar(*onB, "SELECT GROUP_CONCAT(n ORDER BY n) FROM t"), "4");
}

// With the budget taken, a statement waits for a connection rather than
// failing, up to the budget's wait; past it, it fails with a message that
// names the setting. It never opens more than the budget.
TEST(DBPool, ATakenBudgetMakesOthersWaitThenFailsClearly) {
  TempDatabase slow, other;
  test::ScopedMySQLBudget budget({.maxConns = 2, .connWait = std::chrono::seconds(20)});
  auto slowDb = slow.Open(), otherDb = other.Open();
  auto hold = [&](const char* seconds) {
    test::Latch started(2);
    std::vector<std::thread> holders;
    for (int i = 0; i < 2; ++i)
      holders.emplace_back([&, seconds] {
        started.count_down();
        auto r = slowDb->Query(std::string("SELECT SLEEP(") + seconds + ")");
        EXPECT_TRUE(r.ok()) << r.error().message();
      });
    started.wait();
    for (int i = 0; i < 200 && slowDb->OpenConnections() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both statements under way
    return holders;
  };

  auto holders = hold("1.5");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Scalar(*otherDb, "SELECT ?", {"waited"}), "waited");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(800));
  for (auto& h : holders) h.join();
  EXPECT_EQ(otherDb->OpenConnections(), 2);

  SetMySQLBudget({.maxConns = 2, .connWait = std::chrono::milliseconds(300)});
  holders = hold("2");
  auto r = otherDb->Query("SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("no hubo conexion MySQL libre en 300ms"), std::string::npos)
      << r.error().message();
  EXPECT_NE(r.error().message().find("mysql.maxconns"), std::string::npos) << r.error().message();
  for (auto& h : holders) h.join();
  EXPECT_EQ(Scalar(*otherDb, "SELECT 1"), "1");
}

// The server refusing a new connection for its limit: a statement waits
// for one of the pool's own connections, and one that waited in vain
// reports the server's refusal and what to change.
TEST(DBPool, AServerRefusalForItsLimitWaitsForOwnConnectionsThenNamesTheSetting) {
  const auto& s = Mysql();
  TempDatabase tdb;
  const std::string user = test::MakeMysqlUser("zt_limited", "WITH MAX_USER_CONNECTIONS 1");
  test::ScopedMySQLBudget budget({.maxConns = 3, .connWait = std::chrono::seconds(20)});
  OpenResult opened = OpenMYSQL(user, s.password, s.host, s.port, tdb.name());
  ASSERT_TRUE(opened.err.ok()) << opened.err.message();
  DB& db = *opened.db;
  auto holdOne = [&](const char* seconds) {
    std::thread holder([&db, seconds] { EXPECT_TRUE(db.Query(std::string("SELECT SLEEP(") + seconds + ")").ok()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return holder;
  };

  std::thread holder = holdOne("1");
  auto waited = db.Query("SELECT ?", {"after"});
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  holder.join();
  EXPECT_EQ(db.OpenConnections(), 1);

  SetMySQLBudget({.maxConns = 3, .connWait = std::chrono::milliseconds(300)});
  holder = holdOne("2");
  auto refused = db.Query("SELECT 1");
  holder.join();
  ASSERT_FALSE(refused.ok());
  const std::string m = refused.error().message();
  EXPECT_NE(m.find("Error 1226"), std::string::npos) << m;
  EXPECT_NE(m.find("el usuario MySQL llego a su limite de conexiones (max_user_connections)"), std::string::npos) << m;
  EXPECT_NE(m.find("mysql.maxconns"), std::string::npos) << m;
}

TEST(DBPool, ClosedHandleRefusesWorkAndLeavesThePoolToOthers) {
  TempDatabase tdb;
  auto db = tdb.Open(), other = tdb.Open();
  ASSERT_EQ(Scalar(*db, "SELECT ?", {"x"}), "x");
  db->Close();
  auto r = db->Query("SELECT 1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "sql: database is closed");
  EXPECT_FALSE(db->Ping().ok());
  EXPECT_EQ(Scalar(*other, "SELECT ?", {"y"}), "y");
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
