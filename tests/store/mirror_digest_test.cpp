// Table digests: equal for equal rows whatever their order or storage,
// different when one value differs, and the chunked reading of a keyed
// table covers every row exactly once.
#include <gtest/gtest.h>

#include <string>

#include "store/mirror_digest.h"
#include "support/test_env.h"

namespace zurt {
namespace {

void Exec(DB& db, const std::string& sql) {
  auto r = db.Exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error().message();
}

TableDigest Digest(DB& db, const std::string& table) {
  auto d = DigestTable(db, table);
  EXPECT_TRUE(d.ok()) << d.error().message();
  return d.ok() ? *d : TableDigest{};
}

// `n` rows numbered 1..n: a two-column key, a text, a decimal and a NULL now and then.
std::string Rows(int n, const std::string& order) {
  const std::string digit =
      "(SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL "
      "SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 "
      "UNION ALL SELECT 9)";
  const std::string numbers = "(SELECT 1 + a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d AS n FROM " + digit +
                              " a, " + digit + " b, " + digit + " c, " + digit + " e, " + digit + " f)";
  return "SELECT n % 7, n, CONCAT('cliente ', n), n * 1.25, IF(n % 5 = 0, NULL, 'x') FROM " + numbers +
         " AS s WHERE n <= " + std::to_string(n) + " ORDER BY " + order;
}

TEST(MirrorDigest, EqualRowsGiveEqualDigestsWhateverTheOrderAndKeyOneValueChangesIt) {
  test::TempDatabase a("zdga"), b("zdgb");
  auto dbA = a.Open(), dbB = b.Open();
  // More rows than one chunk, so the keyed table is read in several.
  const int n = 45'001;
  Exec(*dbA,
       "CREATE TABLE t (g INT, id INT, nombre VARCHAR(40), saldo DECIMAL(12,2), nota VARCHAR(4), "
       "PRIMARY KEY (g, id)) DEFAULT CHARSET=utf8mb4");
  Exec(*dbA, "INSERT INTO t " + Rows(n, "n"));
  // The same rows in the other order, in a table whose columns stand in
  // another order and that has no key (read in one query).
  Exec(*dbB,
       "CREATE TABLE t (nota VARCHAR(4), saldo DECIMAL(12,2), nombre VARCHAR(40), id INT, g INT) "
       "DEFAULT CHARSET=utf8mb4");
  Exec(*dbB, "INSERT INTO t (g, id, nombre, saldo, nota) " + Rows(n, "n DESC"));

  const TableDigest keyed = Digest(*dbA, "t"), plain = Digest(*dbB, "t");
  EXPECT_EQ(keyed.Rows, n);
  EXPECT_EQ(plain.Rows, n);
  EXPECT_EQ(keyed.Hex(), plain.Hex());
  EXPECT_EQ(keyed.Hex().size(), 16u);

  // Each change of one value of one row shows, and undoing it restores the digest.
  const std::string changes[][2] = {
      {"UPDATE t SET saldo = saldo + 0.01 WHERE id = 30000", "UPDATE t SET saldo = saldo - 0.01 WHERE id = 30000"},
      {"UPDATE t SET nota = 'NULL' WHERE id = 10", "UPDATE t SET nota = NULL WHERE id = 10"},
      {"UPDATE t SET nombre = 'cliente 7' WHERE id = 8", "UPDATE t SET nombre = 'cliente 8' WHERE id = 8"},
      {"DELETE FROM t WHERE id = 45001",
       "INSERT INTO t (g, id, nombre, saldo, nota) VALUES (45001 % 7, 45001, "
       "'cliente 45001', 45001 * 1.25, 'x')"},
  };
  for (const auto& [change, undo] : changes) {
    SCOPED_TRACE(change);
    Exec(*dbB, change);
    EXPECT_NE(Digest(*dbB, "t").Hex(), keyed.Hex());
    Exec(*dbB, undo);
    EXPECT_EQ(Digest(*dbB, "t").Hex(), keyed.Hex());
  }
}

TEST(MirrorDigest, TheMirrorLeavesOutTheSystemTablesAndAMissingTableFails) {
  test::TempDatabase d("zdgm");
  auto db = d.Open();
  Exec(*db, "CREATE TABLE clientes (numcli VARCHAR(5) PRIMARY KEY, nombre VARCHAR(20))");
  Exec(*db, "CREATE TABLE eventosv2 (id INT PRIMARY KEY)");
  Exec(*db, "CREATE TABLE eventos_progreso (lado VARCHAR(8) PRIMARY KEY)");
  Exec(*db, "CREATE TABLE arts (numart VARCHAR(20) PRIMARY KEY)");
  Exec(*db, "INSERT INTO clientes VALUES ('1', 'Ana'), ('2', 'Luis')");
  auto all = DigestMirror(*db);
  ASSERT_TRUE(all.ok()) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Table, "arts");
  EXPECT_EQ((*all)[0].Rows, 0);
  EXPECT_EQ((*all)[0].Sum, 0u);
  EXPECT_EQ((*all)[1].Table, "clientes");
  EXPECT_EQ((*all)[1].Rows, 2);
  EXPECT_FALSE(DigestTable(*db, "proveedores").ok());
}

}  // namespace
}  // namespace zurt
