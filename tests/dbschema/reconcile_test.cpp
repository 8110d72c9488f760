// Reconciliation against the real MariaDB server: each test has its own database.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "dbschema/dbschema.h"
#include "utils/clock.h"
#include "platform/process.h"
#include "support/test_env.h"

namespace zurt {
namespace {

// Runs SchemaReconciler against a live MariaDB server and judges it by what information_schema
// reports afterwards, by the number of statements sent and by the error log. In the fixture tests,
// Run prepares old tables over a second connection, rec.Exec applies a JSON document, and the
// listing helpers read the result back. The ReconcileServer tests do without the fixture because
// they need a database name, credentials or a pair of reconcilers of their own. SetCredentials has
// to succeed before Exec can work. A refused element is logged while Exec still returns ok, so
// many tests check both the return value and the database.
Credential CredentialFor(const std::string& dbName) {
  const auto& s = test::Mysql();
  return Credential{s.host, s.port, s.user, s.password, dbName};
}

// The order of the data members matters: they are built from top to bottom and destroyed in
// reverse. The working directory and its logs folder are therefore ready before the reconciler
// exists, and db and rec are gone before tdb and the directory are torn down.
class Reconcile : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so the tests may use db without
  // checking it for null.
  void SetUp() override {
    Error e = rec.SetCredentials(CredentialFor(tdb.name()));
    ASSERT_TRUE(e.ok()) << e.message();
    db = tdb.Open();
  }

  // The ASSERT leaves only this helper, not the calling test: after a failed statement the test
  // records the failure and carries on. The statement is part of the message because one test may
  // call Run several times.
  void Run(const std::string& sql) {
    auto r = db->Exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
  }

  // Column name -> the server's full type text, e.g. "decimal(12,2) unsigned".
  std::map<std::string, std::string> ColumnTypes(const std::string& table) {
    // A table that does not exist gives an empty map rather than an error, so callers can test for
    // absence with count() or size(). The names are bound as parameters and need no quoting.
    auto rows = db->Query(
        "SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND TABLE_NAME=?",
        {tdb.name(), table});
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
    // failed query is recorded and the caller gets an empty container.
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::map<std::string, std::string> out;
    if (rows.ok())
      for (auto& r : *rows) out[*r[0]] = *r[1];
    return out;
  }

  std::set<std::string> IndexNames(const std::string& table) {
    // STATISTICS has one row for each column of an index, so an index over b and a would come back
    // twice without DISTINCT. Names keep the letter case in which the server stored them.
    auto rows =
        db->Query("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? AND TABLE_NAME=?",
                  {tdb.name(), table});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::set<std::string> out;
    if (rows.ok())
      for (auto& r : *rows) out.insert(*r[0]);
    return out;
  }

  std::set<std::string> Tables() {
    auto rows = db->Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA=?", {tdb.name()});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::set<std::string> out;
    if (rows.ok())
      for (auto& r : *rows) out.insert(*r[0]);
    return out;
  }

  // Today's error log of the test's working directory.
  std::string ErrorLog() { return test::ReadFile(dir.path() / "logs" / (LocalDate(Clock::now()) + ".error.log")); }

  // Runs Exec and returns how many statements it sent.
  uint64_t ExecCounting(const std::string& doc) {
    // StatementsSent is a running total over the life of rec, so the cost of one document is the
    // difference between two readings. A failed Exec is recorded, but the count is still returned.
    uint64_t before = rec.StatementsSent();
    Error e = rec.Exec(doc);
    EXPECT_TRUE(e.ok()) << e.message();
    return rec.StatementsSent() - before;
  }

  test::TempDir dir{"zs-logs"};
  test::ScopedCwd cwd{dir.path()};  // refusals are written to ./logs
  // The member exists for its initializer, which creates the folder at this point of the
  // construction order; its value is not read in these tests.
  bool logs = std::filesystem::create_directories(dir.path() / "logs");
  test::TempDatabase tdb{"zs"};
  SchemaReconciler rec;
  std::shared_ptr<DB> db;
};

// An existing column changes when the document asks for more length or more decimals, and it never
// shrinks. Length and decimals are compared separately: decimal(10,2) against a document's 12,1
// becomes 12,2, and against 8,4 becomes 10,4. Document types other than char, varchar and decimal
// leave an existing column as it is.
TEST_F(Reconcile, ExistingColumnsAreWidenedOnlyByTheDocumentsCharVarcharAndDecimal) {
  Run("CREATE TABLE w (v1 varchar(10) NULL, v2 varchar(10), d1 decimal(10,2), d2 decimal(10,2), d3 decimal(10,2),"
      " du decimal(10,2) unsigned, i int, dt date, vn varchar(5), c char(5), tt text, ch char(3))");
  // doc is the column as the document defines it, expected is the server's type text after the
  // run, and changed tells whether the column costs a statement of its own.
  struct Case {
    Column doc;
    const char* expected;
    bool changed;
  } cases[] = {
      {{"v1", "varchar", 20, 0, "NOT NULL DEFAULT 'x'"}, "varchar(20)", true},
      {{"v2", "varchar", 5, 0, ""}, "varchar(10)", false},
      {{"d1", "decimal", 12, 1, ""}, "decimal(12,2)", true},
      {{"d2", "decimal", 8, 4, ""}, "decimal(10,4)", true},
      {{"d3", "decimal", 10, 2, ""}, "decimal(10,2)", false},
      {{"du", "decimal", 12, 2, ""}, "decimal(12,2)", true},  // the document's definition replaces the server's
      {{"i", "date", 0, 0, ""}, "int(11)", false},
      {{"dt", "int", 0, 0, ""}, "date", false},
      {{"vn", "text", 0, 0, ""}, "varchar(5)", false},
      {{"c", "char", 5, 0, ""}, "char(5)", false},
      {{"tt", "char", 10, 0, ""}, "char(10)", true},      // a type without length counts as length 0
      {{"ch", "varchar", 8, 0, ""}, "varchar(8)", true},  // the document's type decides
      {{"nuevo", "int", 0, 0, "NOT NULL DEFAULT 7"}, "int(11)", true},
  };
  // One table w that starts without columns or indexes; the loop below fills in the columns, so
  // the whole case table is applied in a single run.
  DBSchema doc{{Table{"w", {}, {}}}};
  uint64_t changes = 0;
  for (const Case& c : cases) {
    doc.Tables[0].Columns.push_back(c.doc);
    changes += c.changed;
  }
  // Seven cases are marked changed (v1, d1, d2, du, tt, ch and the added nuevo), which makes 3 + 7
  // = 10 statements.
  EXPECT_EQ(ExecCounting(SchemaToJSON(doc)), 3 + changes);  // existence, columns, indexes + one per change

  auto types = ColumnTypes("w");
  // operator[] yields an empty string for a missing column, so an absent column fails the
  // comparison with its name instead of throwing.
  for (const Case& c : cases) EXPECT_EQ(types[c.doc.Field], c.expected) << c.doc.Field;
  auto nullable = db->Query(
      "SELECT IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS"
      " WHERE TABLE_SCHEMA=? AND TABLE_NAME='w' AND COLUMN_NAME='v1'",
      {tdb.name()});
  ASSERT_TRUE(nullable.ok());
  EXPECT_EQ(*(*nullable)[0][0], "NO");  // the widened column took the document's extra text
  // The quotes belong to the value: MariaDB reports a string default as an SQL literal.
  EXPECT_EQ(*(*nullable)[0][1], "'x'");

  EXPECT_EQ(ExecCounting(SchemaToJSON(doc)), 3u);  // up to date now: listings only
}

// The server treats column names as equal in any letter case, while the reconciler does not
// recognise the existing b as the document's B. It tries to add B and the server refuses the
// duplicate.
TEST_F(Reconcile, ColumnInOtherLetterCaseEndsOnlyThatTablesColumns) {
  Run("CREATE TABLE t1 (a int, b int)");
  const std::string doc = R"({"tables": [
      {"name": "t1", "columns": [{"field": "a", "type": "int"}, {"field": "B", "type": "int"},
                                 {"field": "c", "type": "int"}],
                     "indexes": [{"name": "ix_a", "flds": "`a`"}]},
      {"name": "t2", "columns": [{"field": "x", "type": "int"}]}]})";
  Error e = rec.Exec(doc);
  // A refused column addition to an existing table does not come out of Exec as an error, unlike a
  // refused CREATE TABLE.
  EXPECT_TRUE(e.ok()) << e.message();
  auto t1 = ColumnTypes("t1");
  EXPECT_EQ(t1.size(), 2u);  // the failed addition of B stopped the loop before c
  EXPECT_FALSE(t1.count("c"));
  EXPECT_TRUE(IndexNames("t1").count("ix_a"));  // indexes of the same table still handled
  EXPECT_TRUE(Tables().count("t2"));            // and the next table too
}

// Records without columns are accepted here because both tables already exist; only their indexes
// are reconciled.
TEST_F(Reconcile, IndexesAreFoundByNameInAnyCaseAndAddedToExistingTables) {
  Run("CREATE TABLE tpk (a int NOT NULL PRIMARY KEY, b int, KEY ix_b (b))");
  Run("CREATE TABLE tnopk (a int NOT NULL, b int)");
  const std::string doc = R"({"tables": [
      {"name": "tpk", "indexes": [{"name": "PRIMARY", "flds": "`a`"}, {"name": "IX_B", "flds": "`b`"},
                                  {"name": "ix_new", "flds": "`b`,`a`"}]},
      {"name": "tnopk", "indexes": [{"name": "primary", "flds": "`a`"}, {"name": "por_b", "flds": "`b`"}]}]})";
  // tpk takes three listings and one statement for ix_new, since PRIMARY and IX_B match existing
  // indexes. tnopk takes three listings and two additions, which makes 9 in all.
  EXPECT_EQ(ExecCounting(doc), 3u + 1 + 3 + 2);
  // The existing index keeps its own spelling, ix_b; the document's IX_B neither renames nor
  // duplicates it.
  EXPECT_EQ(IndexNames("tpk"), (std::set<std::string>{"PRIMARY", "ix_b", "ix_new"}));
  EXPECT_EQ(IndexNames("tnopk"), (std::set<std::string>{"PRIMARY", "por_b"}));
  // Two tables at three listings each; the indexes added in the first run are now found, the
  // primary key included.
  EXPECT_EQ(ExecCounting(doc), 6u);
}

// The two names differ by one digit: cfdi followed by four digits is passed over without an error,
// while cfdi with three digits is an ordinary table and gets created.
TEST_F(Reconcile, MonthlyCfdiTablesAreSkipped) {
  Error e = rec.Exec(R"({"tables": [{"name": "cfdi0324", "columns": [{"field": "uuid", "type": "char", "len": 36}]},
                                    {"name": "cfdi324", "columns": [{"field": "uuid", "type": "char", "len": 36}]}]})");
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(Tables(), (std::set<std::string>{"cfdi324"}));
}

TEST_F(Reconcile, TableExistenceIsExactAndNamesThatAreNotPlainAreRefused) {
  // In a LIKE pattern the underscore stands for any one character, so a lookup of a_b by LIKE
  // would find axb and the creation would be skipped.
  Run("CREATE TABLE axb (x int)");
  const std::vector<std::string> hostile = {"a%", "it's", "we`ird", "x'; DROP TABLE axb; --", "a\\b"};
  // Table a_b mixes one good column and one good index with a refused one of each, to prove that a
  // refusal costs the element and not its table.
  DBSchema doc{{Table{"a_b",
                      {Column{"x", "int", 0, 0, ""}, Column{"x`y", "int", 0, 0, ""}},
                      {Index{"ix", "`x`"}, Index{"i'x", "`x`"}}}}};
  // These tables carry a valid column, which leaves the name as the sole reason for refusal.
  // Sending them through SchemaToJSON also gets quotes and backslashes escaped properly for JSON.
  for (const auto& n : hostile) doc.Tables.push_back(Table{n, {Column{"x", "int", 0, 0, ""}}, {}});
  Error e = rec.Exec(SchemaToJSON(doc));
  // Refusals are not errors of Exec; they can be seen in the log checked below.
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(Tables(), (std::set<std::string>{"axb", "a_b"}));  // a_b is not axb, whatever LIKE would say
  // One column, x: the name with the backtick was left out of the CREATE TABLE.
  EXPECT_EQ(ColumnTypes("a_b").size(), 1u);
  EXPECT_EQ(IndexNames("a_b"), (std::set<std::string>{"ix"}));
  const std::string log = ErrorLog();
  for (const std::string& named : {std::string("tabla 'a_b', columna 'x`y'"), std::string("tabla 'a_b', indice 'i'x'")})
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
  for (const auto& n : hostile) EXPECT_NE(log.find("tabla '" + n + "': el nombre no es"), std::string::npos) << n;
  // Reconciling again finds the table and its index: listings only.
  EXPECT_EQ(ExecCounting(SchemaToJSON(doc)), 3u);
}

TEST_F(Reconcile, TableRecordWithNothingToCreateIsSkippedNamingIt) {
  // The two tables that can be created stand first and last, so the records skipped between them
  // are shown not to end the run. vacia has no columns from the start, whereas rechazada loses its
  // only one because of the comma in its extra text.
  Error e = rec.Exec(R"({"tables": [{"name": "antes", "columns": [{"field": "x", "type": "int"}]},
                                    {"name": "vacia"},
                                    {"name": "rechazada", "columns": [{"field": "x", "type": "int", "extra": "NULL,"}]},
                                    {"name": "despues", "columns": [{"field": "x", "type": "int"}],
                                     "indexes": [{"name": "ix", "flds": "x"}, {"name": "falta", "flds": "x, y"}]}]})");
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(Tables(), (std::set<std::string>{"antes", "despues"}));
  // The index falta names a column y that the table lacks. Indexes are part of the CREATE TABLE
  // statement, so leaving it in would make the server refuse the whole table.
  EXPECT_EQ(IndexNames("despues"), (std::set<std::string>{"ix"}));
  const std::string log = ErrorLog();
  // rechazada is logged twice, once for the refused column and once for having no columns left.
  for (const char* named :
       {"tabla 'vacia': no tiene columnas", "tabla 'rechazada', columna 'x'", "tabla 'rechazada': no tiene columnas",
        "tabla 'despues', indice 'falta': nombra la columna 'y'"})
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
}

TEST_F(Reconcile, BadDocumentTouchesNoTable) {
  // Both documents begin with a perfectly good table. The first goes wrong in a later table, where
  // len is text, and the second is cut off before its closing brackets.
  for (const char* doc : {R"({"tables": [{"name": "uno", "columns": [{"field": "x", "type": "int"}]},
                                         {"name": "dos", "columns": [{"field": "x", "type": "varchar", "len": "9"}]}]})",
                          R"({"tables": [{"name": "uno", "columns": [{"field": "x", "type": "int"}]})"}) {
    EXPECT_FALSE(rec.Exec(doc).ok()) << doc;
    // Even uno is absent, so the document is parsed as a whole before any table is created.
    EXPECT_TRUE(Tables().empty()) << doc;
  }
}

TEST_F(Reconcile, ServerRefusingAStatementIsReturned) {
  // A definition the grammar lets through but the server refuses (an
  // auto-increment column that is no key) makes the creation fail; earlier tables stay.
  Error e = rec.Exec(R"({"tables": [{"name": "bien", "columns": [{"field": "x", "type": "int"}]},
                                    {"name": "mal", "columns": [{"field": "x", "type": "int", "extra": "AUTO_INCREMENT"}]}]})");
  // A refused CREATE TABLE is returned to the caller; the refused column addition in
  // ColumnInOtherLetterCaseEndsOnlyThatTablesColumns is not.
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(Tables(), (std::set<std::string>{"bien"}));
}

// The attacks of a hostile cloud: a second clause in an extra text, a move
// of a table into another database, a partition writing files where it
// likes. None reaches the server; the good elements around them apply.
TEST_F(Reconcile, HostileDocumentChangesNeitherTheQueueNorAnotherDatabase) {
  const std::string base = test::ReadFile(test::SourceDir() / "schemas/esquemazurt.json");
  // The program's own tables come from ExecOwnTables and not from the base document, so both calls
  // are needed for a complete starting state.
  ASSERT_TRUE(rec.ExecOwnTables().ok());
  ASSERT_TRUE(rec.Exec(base).ok());
  const auto queueColumns = ColumnTypes("eventosv2");
  const auto queueIndexes = IndexNames("eventosv2");
  // Makes sure the snapshot is a real one: had the table been missing, two empty sets would
  // compare equal further down and prove nothing.
  ASSERT_EQ(queueIndexes, (std::set<std::string>{"PRIMARY", "processed", "sent"}));
  // Serves as the data directory in the partition clause below. It is not created here, so its
  // existence after the run would mean that the clause reached the server.
  const std::filesystem::path elsewhere = dir.path() / "robado";
  // Forward slashes: the path sits in a JSON string, where a Windows backslash would escape.
  const std::string doc = R"j({"tables": [
      {"name": "eventosv2", "columns": [{"field": "xml", "type": "longtext", "extra": "NULL, DROP INDEX `sent`"},
                                        {"field": "extra", "type": "int"}],
                            "indexes": [{"name": "otro", "flds": "`xml`(10)"}]},
      {"name": "EVENTOS_progreso", "columns": [{"field": "hecho", "type": "varchar", "len": 1}]},
      {"name": "clientes", "columns": [
          {"field": "robo", "type": "varchar", "len": 10, "extra": "NULL, RENAME TO `mysql`.`robado_clientes`"},
          {"field": "bien", "type": "varchar", "len": 30, "extra": "NOT NULL DEFAULT 'sin dato'"}]},
      {"name": "arts", "columns": [
          {"field": "ubic", "type": "varchar", "len": 20,
           "extra": "NULL) PARTITION BY KEY() (PARTITION p0 DATA DIRECTORY = ')j" +
                          elsewhere.generic_string() + R"j('"}],
       "indexes": [{"name": "part", "flds": "`numart`) PARTITION BY HASH(id) PARTITIONS 2 DATA DIRECTORY='/tmp"},
                   {"name": "por_ubic", "flds": "ubic"}]},
      {"name": "nueva", "columns": [{"field": "a", "type": "int", "extra": "unsigned not null auto_increment"}],
       "indexes": [{"name": "primary", "flds": "a"}]}]})j";
  ASSERT_TRUE(rec.Exec(doc).ok());

  // The column named extra is valid in itself and still is not added: the whole record is skipped
  // because of the table's name.
  EXPECT_EQ(ColumnTypes("eventosv2"), queueColumns);
  EXPECT_EQ(IndexNames("eventosv2"), queueIndexes);
  // The query has no schema filter, so the renamed table would be found in whichever database it
  // had landed.
  auto server = test::TempDatabase::OpenServer();
  auto moved = server->Query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_NAME = 'robado_clientes'");
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*(*moved)[0][0], "0");
  // A table without partitions still has a row in PARTITIONS, with a null PARTITION_NAME, hence
  // the second condition.
  auto parts = db->Query(
      "SELECT COUNT(*) FROM information_schema.PARTITIONS WHERE TABLE_SCHEMA = ? AND "
      "PARTITION_NAME IS NOT NULL",
      {tdb.name()});
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(*(*parts)[0][0], "0");
  EXPECT_FALSE(std::filesystem::exists(elsewhere));

  const auto clientes = ColumnTypes("clientes");
  // robo and bien belong to the same record; the first is refused and the second is still added.
  EXPECT_FALSE(clientes.count("robo"));
  EXPECT_EQ(clientes.at("bien"), "varchar(30)");
  EXPECT_EQ(ColumnTypes("arts").count("ubic"), 0u);
  EXPECT_TRUE(IndexNames("arts").count("por_ubic") == 0);  // its column was refused, so the server refused it
  // The lower-case extra text is accepted, and unsigned becomes part of the type. The
  // auto-increment column is legal because the primary key is created in the same statement.
  // MariaDB shows an unsigned int with width 10.
  EXPECT_EQ(ColumnTypes("nueva").at("a"), "int(10) unsigned");

  const std::string log = ErrorLog();
  for (const char* named :
       {"tabla 'clientes', columna 'robo'", "tabla 'arts', columna 'ubic'", "tabla 'arts', indice 'part'"})
    EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
  EXPECT_EQ(log.find("eventosv2"), std::string::npos) << log;  // own tables are skipped without a word
}

TEST_F(Reconcile, OlderTablesAreConvertedToUtf8mb4OnceAndNewOnesAreMadeSo) {
  Run("CREATE TABLE viejo (a varchar(10), t text, n int) DEFAULT CHARSET=utf8");
  // The table's default is already utf8mb4 and only column a is old, so looking at the default
  // alone would miss this table.
  Run("CREATE TABLE mixto (a varchar(10) CHARACTER SET utf8, b int) DEFAULT CHARSET=utf8mb4");
  const std::string doc = R"({"tables": [
      {"name": "viejo", "columns": [{"field": "a", "type": "varchar", "len": 10}]},
      {"name": "mixto", "columns": [{"field": "b", "type": "int"}]},
      {"name": "nuevo", "columns": [{"field": "a", "type": "varchar", "len": 10}]}]})";
  // viejo and mixto cost three listings and one conversion each, nuevo one existence check and one
  // creation: 4 + 4 + 2 = 10.
  EXPECT_EQ(ExecCounting(doc), 3u + 1 + 3 + 1 + 1 + 1);  // each old table: listings and its conversion
  // The emoji takes four bytes in UTF-8, one more than MariaDB's three-byte utf8 can store.
  // Reading it back unchanged therefore proves the column was converted.
  const std::string emoji = "\xF0\x9F\x98\x80 caf\xC3\xA9";
  for (const char* table : {"viejo", "mixto", "nuevo"}) {
    // In mixto the document names only b, yet a must hold the text as well: the conversion covers
    // the whole table.
    auto r = db->Exec(std::string("INSERT INTO `") + table + "` SET `a` = ?", {emoji});
    ASSERT_TRUE(r.ok()) << table << ": " << r.error().message();
    auto back = db->Query(std::string("SELECT `a` FROM `") + table + "`");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*(*back)[0][0], emoji) << table;
  }
  // All three tables exist by now, so nuevo also takes the full three listings, 9 in all.
  EXPECT_EQ(ExecCounting(doc), 3u * 3);  // converted: listings only
}

TEST(ReconcileServer, NewDatabaseNamedWithQuotesAndBackticksIsCreatedAndReconciled) {
  // The name holds a backtick, both kinds of quote and an underscore, so it exercises identifier
  // quoting and string values alike. The process id keeps simultaneous runs apart.
  const std::string name = "zs_q`'x\"_" + std::to_string(CurrentProcessId());
  auto server = test::TempDatabase::OpenServer();
  ASSERT_TRUE(server->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name)).ok());
  // Drops the database on every way out of the test, including a failed ASSERT. It shares
  // ownership of the connection, which therefore lives until the destructor has run.
  struct Drop {
    std::shared_ptr<DB> s;
    std::string n;
    ~Drop() { (void)s->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(n)); }
  } drop{server, name};

  SchemaReconciler rec;
  // The database does not exist at this point; the reconciler has to create it before the first
  // table.
  Error e = rec.SetCredentials(CredentialFor(name));
  ASSERT_TRUE(e.ok()) << e.message();
  e = rec.Exec(R"({"tables": [{"name": "t", "columns": [{"field": "a", "type": "int", "extra": "NOT NULL"}],
                               "indexes": [{"name": "primary", "flds": "`a`"}]}]})");
  ASSERT_TRUE(e.ok()) << e.message();
  // The second pass lists the existing table's indexes through the database name.
  e = rec.Exec(R"({"tables": [{"name": "t", "columns": [{"field": "b", "type": "int"}],
                               "indexes": [{"name": "primary", "flds": "`a`"}, {"name": "ix_b", "flds": "`b`"}]}]})");
  // ix_b needs the column b that the same document adds, so columns must be handled before
  // indexes.
  ASSERT_TRUE(e.ok()) << e.message();
  auto rows = server->Query(
      "SELECT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA=? AND TABLE_NAME='t'", {name});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::set<std::string> names;
  for (auto& r : *rows) names.insert(*r[0]);
  // The set has one PRIMARY and the new index: the lower-case primary was matched with the
  // existing key and not added again.
  EXPECT_EQ(names, (std::set<std::string>{"PRIMARY", "ix_b"}));
}

TEST(ReconcileServer, ConnectionFailuresAreReturned) {
  test::TempDir dir;  // the failed ping is written to ./logs
  test::ScopedCwd cwd(dir.path());
  Credential bad = CredentialFor("zs_never_created");
  // The changed password makes the connection itself fail, before the missing database could
  // matter.
  bad.Pswd += "-wrong";
  SchemaReconciler rec;
  EXPECT_FALSE(rec.SetCredentials(bad).ok());
  // Exec after failed credentials is an error even when the document lists no tables, so a caller
  // cannot take it for a success.
  EXPECT_FALSE(rec.Exec(R"({"tables": []})").ok());
}

TEST(ReconcileServer, TwoReconcilersKeepTheirOwnDatabases) {
  test::TempDatabase a{"zs"}, b{"zs"};
  SchemaReconciler ra, rb;
  ASSERT_TRUE(ra.SetCredentials(CredentialFor(a.name())).ok());
  // Both reconcilers get their credentials before either runs. If the settings were shared, this
  // second call would redirect ra to b and solo_a would turn up there.
  ASSERT_TRUE(rb.SetCredentials(CredentialFor(b.name())).ok());
  ASSERT_TRUE(ra.Exec(R"({"tables": [{"name": "solo_a", "columns": [{"field": "x", "type": "int"}]}]})").ok());
  ASSERT_TRUE(rb.Exec(R"({"tables": [{"name": "solo_b", "columns": [{"field": "x", "type": "int"}]}]})").ok());
  // A failed query yields the text "error", which matches neither "0" nor "1", so it cannot pass
  // for an absent table.
  auto count = [](const std::string& dbName, const std::string& table) {
    auto rows = test::TempDatabase::OpenServer()->Query(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA=? AND TABLE_NAME=?", {dbName, table});
    return rows.ok() ? *(*rows)[0][0] : std::string("error");
  };
  EXPECT_EQ(count(a.name(), "solo_a"), "1");
  EXPECT_EQ(count(a.name(), "solo_b"), "0");
  EXPECT_EQ(count(b.name(), "solo_b"), "1");
  EXPECT_EQ(count(b.name(), "solo_a"), "0");
}

TEST(ReconcileServer, ShippedDocumentsBuildAMirrorTheEventCodeCanUse) {
  test::TempDatabase tdb{"zs"};
  // Only the name of the temporary database is kept; the reconciler must create the database
  // itself, which is why tdb.Open comes after the documents have been applied.
  ASSERT_TRUE(test::TempDatabase::OpenServer()->Exec("DROP DATABASE " + QuoteIdent(tdb.name())).ok());
  const std::string base = test::ReadFile(test::SourceDir() / "schemas/esquemazurt.json");
  const std::string custom = test::ReadFile(test::SourceDir() / "schemas/custom.json");

  SchemaReconciler rec;
  Error e = rec.SetCredentials(CredentialFor(tdb.name()));
  ASSERT_TRUE(e.ok()) << e.message();
  // Assigning inside the assertion makes the streamed message belong to this very call; the same
  // holds for the two lines below.
  ASSERT_TRUE((e = rec.ExecOwnTables()).ok()) << e.message();
  ASSERT_TRUE((e = rec.Exec(base)).ok()) << e.message();
  ASSERT_TRUE((e = rec.Exec(custom)).ok()) << e.message();
  auto db = tdb.Open();
  // Records a failure with its statement and then returns no rows. Calls that ignore the result
  // merely check that the server accepts the table and column names.
  auto run = [&](const std::string& sql, const SqlParams& params = {}) {
    auto r = db->Query(sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().message();
    return r.ok() ? *r : std::vector<SqlRow>{};
  };

  // The local event store: id, xml, processed, sent, in that order.
  auto id = db->Exec("INSERT INTO `eventosv2` SET `xml` = ?;", {std::string(70000, 'x')});
  // 70000 characters are more than the 65535 bytes a TEXT column can hold, so xml must have a
  // larger type.
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(id->lastInsertId, 1u);
  auto events = run("SELECT * FROM `eventosv2` WHERE `processed` = '0' ORDER BY `id` ASC LIMIT 100;");
  ASSERT_EQ(events.size(), 1u);
  // SELECT * is read by position, so an added or moved column would break the reader; the count
  // and the checks below pin the layout.
  ASSERT_EQ(events[0].size(), 4u);
  EXPECT_EQ(*events[0][0], "1");
  EXPECT_EQ(events[0][1]->size(), 70000u);
  // The insert set only xml; both zeros come from column defaults.
  EXPECT_EQ(*events[0][2], "0");
  EXPECT_EQ(*events[0][3], "0");

  // Upserts by key update the existing row.
  const std::string upsertCli = "INSERT INTO `clientes` SET `numcli`=?,`saldo`=? ON DUPLICATE KEY UPDATE `saldo`=?;";
  // The second round meets the key of the first and must update its row: one row remains, with
  // 20.50.
  for (const char* saldo : {"10.00", "20.50"}) ASSERT_TRUE(db->Exec(upsertCli, {"5", saldo, saldo}).ok());
  auto cli = run("SELECT COUNT(*), MAX(saldo) FROM clientes");
  EXPECT_EQ(*cli[0][0], "1");
  EXPECT_EQ(*cli[0][1], "20.50");
  const std::string upsertAlm =
      "INSERT INTO `multialm` SET `numart`=?,`numalm`=?,`existencia`=? ON DUPLICATE KEY UPDATE `existencia`=?;";
  // Two rounds over two numalm values leave two rows, so the sum is 3.5 + 3.5 = 7.000. Without a
  // key over both columns there would be four rows and 14.000.
  for (int round = 0; round < 2; ++round)
    for (const char* alm : {"1", "2"}) ASSERT_TRUE(db->Exec(upsertAlm, {"A1", alm, "3.5", "3.5"}).ok());
  EXPECT_EQ(*run("SELECT IFNULL(SUM(existencia),0)existencia\n\t\tFROM multialm WHERE numart=?", {"A1"})[0][0],
            "7.000");

  // The derived balance query reads the receivable columns it expects.
  const std::string cxc = "INSERT INTO `cxc` SET `keycxc`=?,`numcli`=?,`importe`=?,`divisa`=?,`tc`=?,`ca`=?;";
  ASSERT_TRUE(db->Exec(cxc, {"K1", "5", "100.00", "P", "1", "0"}).ok());
  ASSERT_TRUE(db->Exec(cxc, {"K2", "5", "20", "D", "17.5", "1"}).ok());
  auto saldo =
      run("SELECT IFNULL(SUM(importe * IF(divisa='P',1,tc) * IF(ca='0',1,-1)), 0) AS saldomn\n\t\tFROM cxc\n\t\tWHERE "
          "numcli=?",
          {"5"});
  // K1 counts 100 × 1 × 1 = 100 and K2 counts 20 × 17.5 × -1 = -350, which adds up to -250.
  EXPECT_EQ(std::stod(*saldo[0][0]), -250.0);
  EXPECT_EQ(*run("SELECT numcli\n\t\tFROM cxc\n\t\tWHERE keycxc=?", {"K2"})[0][0], "5");
  run("SELECT IFNULL(SUM(importe * IF(divisa='P',1,tc) * IF(ca='0',1,-1)), 0) AS cxpsaldo\n\t\tFROM cxp\n\t\t"
      "WHERE numprov=?",
      {"1"});
  run("SELECT COUNT(*)\n\t\tFROM provedor\n\t\tWHERE numprov=?", {"1"});
  // No row matches, which is still a success; the point is that the table and its column exist.
  EXPECT_TRUE(db->Exec("DELETE FROM kits WHERE numartkit=?", {"ABC"}).ok());

  // The custom document widened and extended a base table.
  auto m = SchemaReconciler::LoadMap({base, custom});
  ASSERT_TRUE(m.err.ok()) << m.err.message();
  // The length comes from the custom document, which is loaded after the base, while numcli below
  // keeps its base definition.
  EXPECT_EQ(m.mapTables.at("clientes").at("email").Len, 120);
  EXPECT_TRUE(m.mapTables.at("clientes").at("numcli").Ralign);
  EXPECT_EQ(m.mapTables.at("clientes").at("numcli").Len, 5);
  EXPECT_EQ(m.mapTables.at("arts").at("numart").Len, 20);
  EXPECT_FALSE(m.mapTables.count("eventosv2"));  // the program's, not the documents'
  for (const char* t :
       {"clientes", "provedor", "arts", "cxc", "cxp", "multialm", "kits", "cfdi", "cia", "trasp", "vendedores"})
    EXPECT_TRUE(m.mapTables.count(t)) << t;
  // Compares the server with the merged map: applying the documents one after the other must end
  // at the same 120 that LoadMap computes.
  auto email =
      run("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=? AND TABLE_NAME='clientes'"
          " AND COLUMN_NAME='email'",
          {tdb.name()});
  ASSERT_EQ(email.size(), 1u);
  EXPECT_EQ(*email[0][0], "varchar(120)");

  // Both documents applied again: nothing left to change.
  uint64_t before = rec.StatementsSent();
  ASSERT_TRUE(rec.Exec(base).ok());
  ASSERT_TRUE(rec.Exec(custom).ok());
  // Parsed only to count tables. A table found in both documents counts twice, since each Exec
  // lists it anew, and the subtracted one is a base record that costs no statement.
  auto baseTables = ParseSchema(base), customTables = ParseSchema(custom);
  // Every table but the queue, which the documents no longer define.
  EXPECT_EQ(rec.StatementsSent() - before, 3 * (baseTables->Tables.size() - 1 + customTables->Tables.size()));
}

}  // namespace
}  // namespace zurt
