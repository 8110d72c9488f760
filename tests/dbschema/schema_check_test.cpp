// What a schema document may bring into DDL: the texts of every element
// checked and rewritten, refused elements left out with a message that names
// them, zurtsync's own tables left to the program.
#include <gtest/gtest.h>

#include "dbschema/dbschema.h"
#include "dbschema/schema_check.h"

namespace zurt {
namespace {

// Checks, without a server, which texts of a schema document may become part of DDL.
// CanonicalExtra and CanonicalIndexFields each take one text and return either its rewritten form
// or an error. CheckSchema applies such rules to a whole document and returns the remaining schema
// together with one message for each refused element. LoadMap must leave out the same elements, so
// that the column map agrees with what gets created.
TEST(SchemaCheck, ExtraTextsAreReadByTheGrammarAndWrittenCanonically) {
  // The type belongs to the input because the same extra text can be valid for one type and
  // refused for another: AUTO_INCREMENT passes on bigint and not on varchar.
  struct Case {
    const char* type;
    const char* extra;
    const char* canonical;  // null: refused
  } cases[] = {
      {"varchar", "", ""},
      {"varchar", "NOT NULL DEFAULT ''", "NOT NULL DEFAULT ''"},
      {"int", "  not null\tdefault -7 ", "NOT NULL DEFAULT -7"},
      {"decimal", "DEFAULT 0.50 NULL", "NULL DEFAULT 0.50"},
      {"bigint", "NOT NULL AUTO_INCREMENT", "NOT NULL AUTO_INCREMENT"},
      {"int", "NOT NULL UNSIGNED", "UNSIGNED NOT NULL"},  // UNSIGNED belongs to the type: written first
      {"date", "NULL DEFAULT NULL", "NULL DEFAULT NULL"},
      {"varchar", "DEFAULT 'a b ñ €'", "DEFAULT 'a b ñ €'"},
      // The attacks seen: a second clause after a comma, a rename, a partition.
      {"int", "NULL, DROP INDEX `sent`", nullptr},
      {"varchar", "NULL, RENAME TO `mysql`.`robado_clientes`", nullptr},
      {"varchar", "NULL) PARTITION BY KEY() (PARTITION p DATA DIRECTORY='/tmp/x'", nullptr},
      {"varchar", "DEFAULT 'a' COMMENT 'b'", nullptr},
      {"varchar", "DEFAULT 'it''s'", nullptr},
      {"varchar", "DEFAULT 'a\\' , DROP TABLE x -- '", nullptr},
      {"varchar", "DEFAULT 'a\"b'", nullptr},
      {"varchar", "DEFAULT 'a\nb'", nullptr},
      {"varchar", "DEFAULT 'sin cerrar", nullptr},
      {"varchar", "DEFAULT 'a'b", nullptr},
      {"varchar", "DEFAULT", nullptr},
      {"int", "DEFAULT 1e5", nullptr},
      {"int", "DEFAULT (1+1)", nullptr},
      {"int", "DEFAULT CURRENT_TIMESTAMP", nullptr},
      {"int", "NULL NOT NULL", nullptr},
      {"int", "DEFAULT 1 DEFAULT 2", nullptr},
      {"int", "NOT NULL DEFAULT NULL", nullptr},
      {"varchar", "AUTO_INCREMENT", nullptr},
      {"text", "UNSIGNED", nullptr},
      {"int", "NOT", nullptr},
      {"int", "NULL;", nullptr},
      {"int", "/* */ NULL", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> got = CanonicalExtra(c.type, c.extra);
    if (c.canonical) {
      // ASSERT, since reading the value of a failed result below would be invalid. Accepted texts
      // come back in a fixed order with upper-case keywords and single spaces: "DEFAULT 0.50 NULL"
      // turns into "NULL DEFAULT 0.50".
      ASSERT_TRUE(got.ok()) << c.extra << ": " << got.error().message();
      EXPECT_EQ(*got, c.canonical) << c.extra;
    } else {
      EXPECT_FALSE(got.ok()) << c.extra << " -> " << *got;
    }
  }
}

// Backticks and blanks are optional on input, and the output has one form: backticked names joined
// by bare commas. Both spellings of numart and numalm give the same text.
TEST(SchemaCheck, IndexFieldsAreACommaListOfPlainNames) {
  EXPECT_EQ(*CanonicalIndexFields("`numart`,`numalm`"), "`numart`,`numalm`");
  EXPECT_EQ(*CanonicalIndexFields("numart, numalm"), "`numart`,`numalm`");
  EXPECT_EQ(*CanonicalIndexFields(" `a` "), "`a`");
  // Empty lists and stray commas are refused, and so are forms that MariaDB itself would accept,
  // such as the prefix length in `a`(10) or a doubled backtick inside a name.
  for (const char* bad :
       {"", "`a`,", ",a", "a b", "`a`(10)", "a) PARTITION BY HASH(a", "`a``b`", "a;b", "`a`.`b`", "(a)", "`a"}) {
    EXPECT_FALSE(CanonicalIndexFields(bad).ok()) << bad;
  }
}

TEST(SchemaCheck, RefusedElementsAreLeftOutAndNamedTheRestStays) {
  // clientes mixes two good columns with six refused ones and one good index with two refused
  // ones, while the other tables disappear as a whole.
  DBSchema doc{{
      Table{"eventosv2", {Column{"xml", "longtext", 0, 0, "NULL, DROP INDEX `sent`"}}, {}},
      Table{"Eventos_Progreso", {Column{"x", "int", 0, 0, ""}}, {}},
      Table{"clientes",
            {Column{"numcli", "char", 5, 0, "NOT NULL DEFAULT ''"},
             Column{"robo", "varchar", 10, 0, "NULL, RENAME TO `mysql`.`robado_clientes`"},
             Column{"mal`nombre", "int", 0, 0, ""}, Column{"tipo", "int; DROP TABLE x", 0, 0, ""},
             Column{"largo", "varchar", 100000, 0, ""}, Column{"escala", "decimal", 10, 11, ""},
             Column{"relleno", "text", 70000, 0, ""}, Column{"email", "VARCHAR", 0, 0, ""}},
            {Index{"primary", "numcli"}, Index{"mal", "`numcli`) PARTITION BY HASH(numcli"}, Index{"x`y", "`numcli`"}}},
      Table{"arts`; DROP DATABASE x; --", {Column{"a", "int", 0, 0, ""}}, {}},
  }};
  CheckedSchema checked = CheckSchema(doc);
  ASSERT_EQ(checked.schema.Tables.size(), 1u);  // own tables and the bad name are gone
  // Refers into checked, which must stay alive as long as t is used.
  const Table& t = checked.schema.Tables[0];
  EXPECT_EQ(t.Name, "clientes");
  ASSERT_EQ(t.Columns.size(), 2u);
  EXPECT_EQ(t.Columns[0].Field, "numcli");
  // Its length of 0 is accepted for varchar, although char with length 0 is refused in
  // SizesInRangePerType.
  EXPECT_EQ(t.Columns[1].Field, "email");  // known type in other letter case
  ASSERT_EQ(t.Indexes.size(), 1u);
  // The document wrote numcli without backticks; the checked schema carries the canonical text and
  // not the original.
  EXPECT_EQ(t.Indexes[0].Flds, "`numcli`");

  // Listed in document order, with the columns of a table before its indexes, because the loop
  // compares position by position. Six columns, two indexes and one table make nine.
  const char* named[] = {"columna 'robo'",  "columna 'mal`nombre'", "columna 'tipo'",
                         "columna 'largo'", "columna 'escala'",     "columna 'relleno'",
                         "indice 'mal'",    "indice 'x`y'",         "tabla 'arts`; DROP DATABASE x; --'"};
  // Has to be an ASSERT: the loop below indexes refusals up to this size.
  ASSERT_EQ(checked.refusals.size(), std::size(named));  // one line each, nothing for the own tables
  for (size_t i = 0; i < std::size(named); ++i) {
    EXPECT_NE(checked.refusals[i].find(named[i]), std::string::npos) << checked.refusals[i];
  }
  // The message of a refused column also names its table, since column names repeat across tables.
  EXPECT_NE(checked.refusals[0].find("tabla 'clientes'"), std::string::npos);
  EXPECT_NE(checked.refusals[0].find("no esta admitido"), std::string::npos) << checked.refusals[0];
}

// Pairs the last accepted size with the first refused one, as with char 255 and 256. For decimal
// the scale may not exceed the length, so 4,5 is refused although both numbers are small.
TEST(SchemaCheck, SizesInRangePerType) {
  struct Case {
    Column c;
    bool ok;
  } cases[] = {
      {{"a", "char", 255, 0, ""}, true},       {{"a", "char", 256, 0, ""}, false},
      {{"a", "char", 0, 0, ""}, false},        {{"a", "varchar", 16383, 0, ""}, true},
      {{"a", "varchar", 16384, 0, ""}, false}, {{"a", "decimal", 65, 30, ""}, true},
      {{"a", "decimal", 66, 2, ""}, false},    {{"a", "decimal", 4, 5, ""}, false},
      {{"a", "decimal", 12, -1, ""}, false},   {{"a", "int", -1, 0, ""}, false},
      {{"a", "text", 65535, 0, ""}, true},     {{"a", "geometry", 0, 0, ""}, false},
  };
  for (const Case& c : cases) {
    CheckedSchema checked = CheckSchema(DBSchema{{Table{"t", {c.c}, {}}}});
    // Tables[0] exists in the refused cases too: CheckSchema keeps a table whose only column was
    // dropped.
    EXPECT_EQ(checked.schema.Tables[0].Columns.size(), c.ok ? 1u : 0u) << c.c.Type << " " << c.c.Len << "," << c.c.Dec;
  }
}

// Code that uses the map must not see a column that was never created, so the refused robo is
// missing while its table and the good column remain.
TEST(SchemaCheck, LoadMapLeavesOutWhatExecWouldRefuse) {
  const char* doc = R"({"tables": [
      {"name": "eventosv2", "columns": [{"field": "xml", "type": "longtext"}]},
      {"name": "clientes", "columns": [{"field": "numcli", "type": "char", "len": 5},
                                       {"field": "robo", "type": "int", "extra": "NULL, DROP TABLE x"}]}]})";
  auto m = SchemaReconciler::LoadMap({doc});
  ASSERT_TRUE(m.err.ok()) << m.err.message();
  EXPECT_FALSE(m.mapTables.count("eventosv2"));
  ASSERT_TRUE(m.mapTables.count("clientes"));
  EXPECT_TRUE(m.mapTables.at("clientes").count("numcli"));
  EXPECT_FALSE(m.mapTables.at("clientes").count("robo"));
}

}  // namespace
}  // namespace zurt
