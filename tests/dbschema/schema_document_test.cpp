// Schema documents without a server: parsing, writing, statement texts, the
// server type parser, the merge into MapTables and the cache of merged maps.
#include <gtest/gtest.h>

#include "dbschema/cfdi_mensual.h"
#include "dbschema/dbschema.h"
#include "dbschema/map_tables_cache.h"

namespace zurt {
namespace {

// Covers the parts of the schema code that need no server. ParseSchema and SchemaToJSON turn
// documents into structs and back, the SQL functions turn structs into exact statement texts, and
// proccessColumnTypes splits the server's type text so it can be compared with a document. LoadMap
// merges several documents in order into one map of tables and columns, and MapTablesCache shares
// that map between holders.
TEST(SchemaDocument, KeysMatchInAnyCaseAndUnknownKeysAreIgnored) {
  auto s = ParseSchema(R"({"TABLES": [{"Name": "t", "comment": "x",
      "COLUMNS": [{"Field": "a", "TYPE": "decimal", "Len": 12, "DEC": 4, "Extra": "NOT NULL", "RALIGN": true},
                  {"field": "b", "type": "int", "len": null}],
      "Indexes": [{"NAME": "primary", "FLDS": "`a`"}]}]})");
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->Tables.size(), 1u);
  const Table& t = s->Tables[0];
  EXPECT_EQ(t.Name, "t");
  ASSERT_EQ(t.Columns.size(), 2u);
  const Column& a = t.Columns[0];
  EXPECT_EQ(a.Field, "a");
  EXPECT_EQ(a.Type, "decimal");
  EXPECT_EQ(a.Len, 12);
  EXPECT_EQ(a.Dec, 4);
  EXPECT_EQ(a.Extra, "NOT NULL");
  EXPECT_TRUE(a.Ralign);
  // A null length counts as one that was not given and leaves the default 0.
  EXPECT_EQ(t.Columns[1].Len, 0);
  ASSERT_EQ(t.Indexes.size(), 1u);
  EXPECT_EQ(t.Indexes[0].Name, "primary");
  EXPECT_EQ(t.Indexes[0].Flds, "`a`");
}

TEST(SchemaDocument, WrongKindsAndBadJsonAreErrors) {
  const char* bad[] = {
      "{\"tables\": [",                                                            // not JSON
      "[1, 2]",                                                                    // not an object
      R"({"tables": {"name": "t"}})",                                              // tables not a list
      R"({"tables": [{"name": 5}]})",                                              // name not text
      R"({"tables": [{"name": "t", "columns": [{"field": "a", "len": "20"}]}]})",  // len as text
      R"({"tables": [{"name": "t", "columns": [{"field": "a", "len": 2.5}]}]})",   // len not integral
      R"({"tables": [{"name": "t", "columns": [{"field": "a", "ralign": "yes"}]}]})",
      R"({"tables": [{"name": "t", "indexes": [{"name": "i", "flds": ["a"]}]}]})",
      R"({"tables": [{"name": "t", "columns": ["a"]}]})",
  };
  for (const char* doc : bad) EXPECT_FALSE(ParseSchema(doc).ok()) << doc;
}

TEST(SchemaDocument, WrittenWithoutEmptyOptionalFieldsAndWithMarkupEscaped) {
  DBSchema s{{Table{"t",
                    {Column{"a", "int", 0, 0, "", false}, Column{"b", "char", 5, 0, "DEFAULT '<&>'", true}},
                    {Index{"primary", "`a`"}}}}};
  std::string text = SchemaToJSON(s);
  EXPECT_EQ(text, R"({"tables":[{"name":"t","columns":[{"field":"a","type":"int"},)"
                  R"({"field":"b","type":"char","len":5,"extra":"DEFAULT '\u003c\u0026\u003e'","ralign":true}],)"
                  R"("indexes":[{"name":"primary","flds":"`a`"}]}]})");
  auto back = ParseSchema(text);
  ASSERT_TRUE(back.ok());
  // The escapes exist only in the text; parsing restores the original characters.
  EXPECT_EQ(back->Tables[0].Columns[1].Extra, "DEFAULT '<&>'");
}

TEST(SchemaStatements, ExactTexts) {
  // Names contain backticks to show that they are doubled in the statements. alta is given sizes
  // 9,9, which a date does not take, so they must not appear in the output.
  Table t{"cli`e",
          {Column{"numcli", "char", 5, 0, "NOT NULL", true}, Column{"saldo", "decimal", 14, 2, "DEFAULT 0", false},
           Column{"alta", "date", 9, 9, "", false}},
          {Index{"primary", "`numcli`"}, Index{"por`saldo", "`saldo`"}}};
  auto create = CreateTableSQL(t);
  ASSERT_TRUE(create.ok());
  // The blank before the comma after date is what an empty extra text leaves behind; the
  // comparison is exact, so it counts.
  EXPECT_EQ(*create,
            "CREATE TABLE `cli``e` (\n"
            "`numcli` char(5) NOT NULL,\n"
            "`saldo` decimal(14,2) DEFAULT 0,\n"
            "`alta` date ,\n"
            "PRIMARY KEY (`numcli`),\n"
            "INDEX `por``saldo` (`saldo`)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;");
  EXPECT_EQ(AddColumnSQL("t", Column{"n`a", "varchar", 20, 0, "NULL", false}),
            "ALTER TABLE `t` ADD `n``a` varchar(20) NULL;");
  // The name stands twice because CHANGE COLUMN takes the old and the new name; here the
  // definition changes and the name stays.
  EXPECT_EQ(ChangeColumnSQL("t", Column{"a", "decimal", 12, 2, "NOT NULL", false}),
            "ALTER TABLE `t` CHANGE COLUMN `a` `a` decimal(12,2) NOT NULL;");
  EXPECT_EQ(AddIndexSQL("t", Index{"primary", "`a`,`b`"}), "ALTER TABLE `t` ADD PRIMARY KEY(`a`,`b`);");
  // The lower-case spelling is what selects the primary key form; PRIMARY in capitals is written
  // as an ordinary key name.
  EXPECT_EQ(AddIndexSQL("t", Index{"PRIMARY", "`a`"}), "ALTER TABLE `t` ADD KEY `PRIMARY`(`a`);");
  EXPECT_EQ(AddIndexSQL("t", Index{"ix", "`a`"}), "ALTER TABLE `t` ADD KEY `ix`(`a`);");
  EXPECT_EQ(CreateDatabaseSQL("su`c"), "CREATE DATABASE IF NOT EXISTS `su``c` CHARACTER SET utf8mb4;");
  EXPECT_EQ(ConvertToUtf8mb4SQL("t`1"), "ALTER TABLE `t``1` CONVERT TO CHARACTER SET utf8mb4;");
}

TEST(SchemaStatements, TableWithNothingToCreateIsAnErrorNamingIt) {
  // A CREATE TABLE with an empty body is not valid SQL, so the function returns an error in place
  // of a statement.
  auto r = CreateTableSQL(Table{"vacia", {}, {}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("vacia"), std::string::npos);
}

// Sizes are kept for varchar, char and decimal. The width in int(11) and the sizes of double(10,2)
// come out as 0, so they cannot make a column look different from the document's. The unsigned
// suffix is dropped.
TEST(SchemaTypes, ServerTypeTextIsSplit) {
  struct Case {
    const char* server;
    const char* base;
    int64_t length, decimal;
  } cases[] = {
      {"varchar(20)", "varchar", 20, 0},
      {"char(5)", "char", 5, 0},
      {"decimal(12,4)", "decimal", 12, 4},
      {"decimal(10,2) unsigned", "decimal", 10, 2},
      {"int(11) unsigned", "int", 0, 0},
      {"int unsigned", "int", 0, 0},
      {"text", "text", 0, 0},
      {"double(10,2)", "double", 0, 0},
      {"enum('a','b')", "enum", 0, 0},
  };
  for (const Case& c : cases) {
    LocalColumn col;
    col.Type = c.server;
    // The column is both input and output: Type goes in as the full text and is replaced by the
    // bare type name.
    ASSERT_TRUE(proccessColumnTypes(col).ok()) << c.server;
    EXPECT_EQ(col.Type, c.base) << c.server;
    EXPECT_EQ(col.Length, c.length) << c.server;
    EXPECT_EQ(col.Decimal, c.decimal) << c.server;
  }
  // Types whose size matters must carry it in full, so char without a length and decimal with a
  // single number are errors and not zeros.
  for (const char* bad : {"varchar(x)", "char", "decimal(10)", "decimal(10,y)"}) {
    LocalColumn col;
    col.Type = bad;
    EXPECT_FALSE(proccessColumnTypes(col).ok()) << bad;
  }
}

TEST(SchemaTypes, MonthlyCfdiNames) {
  // Any four digits will do, as cfdi0000 and cfdi9999 show; they are not checked as a month and
  // year. The match is case-sensitive and covers the whole name, so a trailing newline is refused.
  for (const char* yes : {"cfdi0324", "cfdi0000", "cfdi9999"}) EXPECT_TRUE(IsCfdiMensual(yes)) << yes;
  // Arabic-Indic digits are digits to some matchers but not to the pattern.
  for (const char* no : {"", "cfdi", "cfdi324", "cfdi03245", "xcfdi0324", "CFDI0324", "cfdi03a4", "cfdi0324\n",
                         "cfdi 324", "cfdi\xd9\xa0\xd9\xa3\xd9\xa2\xd9\xa4"})
    EXPECT_FALSE(IsCfdiMensual(no)) << no;
}

TEST(SchemaMap, LaterDefinitionsWinAndEveryTableIsKept) {
  // email is defined twice in the same table, which tests the merge within one document as well as
  // across documents.
  const std::string base = R"({"tables": [
      {"name": "clientes", "columns": [{"field": "numcli", "type": "char", "len": 5, "ralign": true},
                                       {"field": "email", "type": "varchar", "len": 80},
                                       {"field": "email", "type": "varchar", "len": 90}]},
      {"name": "cfdi0324", "columns": [{"field": "uuid", "type": "char", "len": 36}]},
      {"name": "sinColumnas", "indexes": [{"name": "i", "flds": "a"}]}]})";
  const std::string custom = R"({"Tables": [
      {"name": "clientes", "columns": [{"field": "email", "type": "varchar", "len": 120}]},
      {"name": "clientes", "columns": [{"field": "numvend", "type": "char", "len": 5}]}]})";
  auto r = SchemaReconciler::LoadMap({base, custom});
  ASSERT_TRUE(r.err.ok()) << r.err.message();
  const MapTables& m = r.mapTables;
  EXPECT_EQ(m.size(), 2u);  // clientes and cfdi0324; a table without columns has no entry
  ASSERT_TRUE(m.count("clientes"));
  // numcli and email come from the base and numvend from the custom document: tables merge column
  // by column, so a later record for clientes does not replace the earlier one.
  EXPECT_EQ(m.at("clientes").size(), 3u);
  EXPECT_EQ(m.at("clientes").at("email").Len, 120);
  EXPECT_TRUE(m.at("clientes").at("numcli").Ralign);
  // Monthly tables stay in the map even though Exec skips them.
  EXPECT_EQ(m.at("cfdi0324").at("uuid").Len, 36);

  // Loading stops at the bad document, so custom, which follows it, has no effect. The value 90 is
  // the second of the two base definitions of email.
  auto partial = SchemaReconciler::LoadMap({base, "{not json", custom});
  EXPECT_FALSE(partial.err.ok());
  EXPECT_EQ(partial.mapTables.at("clientes").at("email").Len, 90);  // the map built before the bad document
  EXPECT_FALSE(partial.mapTables.at("clientes").count("numvend"));
}

// Equal documents give the one map while it is held; other documents, a
// map no longer held and a bad document do not.
TEST(SchemaMap, TheCacheSharesOneMapPerSetOfDocuments) {
  const std::string base =
      R"({"tables": [{"name": "clientes", "columns": [{"field": "numcli", "type": "char", "len": 5}]}]})";
  const std::string custom =
      R"({"tables": [{"name": "clientes", "columns": [{"field": "numcli", "type": "char", "len": 8}]}]})";
  MapTablesCache cache;
  auto first = cache.Load({base, custom});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->at("clientes").at("numcli").Len, 8);
  auto same = cache.Load({base, custom});
  ASSERT_TRUE(same.ok());
  // Compares the pointers and not the contents: both loads must return the very same map.
  EXPECT_EQ(*same, *first);

  // The same documents in another order are a different set, because the last definition wins:
  // numcli ends with 5 here and with 8 above.
  auto other = cache.Load({custom, base});
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  EXPECT_EQ((*other)->at("clientes").at("numcli").Len, 5);

  // A weak pointer watches the map without keeping it alive. Both first and same have to be
  // emptied before it can expire; other holds a different map and does not matter.
  std::weak_ptr<const MapTables> released = *first;
  first = Result<SharedMapTables>(SharedMapTables());
  same = Result<SharedMapTables>(SharedMapTables());
  EXPECT_TRUE(released.expired());  // the cache does not keep a map alive
  // The expired entry must not be handed out; the map is built anew with the same contents.
  auto again = cache.Load({base, custom});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->at("clientes").at("numcli").Len, 8);

  auto bad = cache.Load({base, "{not json"});
  ASSERT_FALSE(bad.ok());
  // The cache passes on the error of LoadMap unchanged and gives no partial map, whereas LoadMap
  // itself returns one beside the error.
  EXPECT_EQ(bad.error().message(), SchemaReconciler::LoadMap({base, "{not json"}).err.message());
}

}  // namespace
}  // namespace zurt
