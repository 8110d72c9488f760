// The MySQL action applier: the exact statements and parameter lists an
// action becomes, and what they do on a real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/core_fixture.h"
#include "store/mysql.h"
#include "dbschema/system_tables.h"

namespace zurt {
namespace {

using test::CoreLocation;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<XmlAttr> Attrs(const Pairs& pairs) {
  // The order of the pairs is kept, since the expected statements list columns and values in that
  // order.
  std::vector<XmlAttr> out;
  for (const auto& [n, v] : pairs) out.push_back({n, v});
  return out;
}

// An action as the reader would give it; a null dbf/keys/flds stays missing.
Action Act(const std::string& cmd, const std::string& tbl, std::optional<Pairs> keys, std::optional<Pairs> flds,
           std::optional<std::pair<std::string, std::string>> dbf = std::pair<std::string, std::string>{"K", "1"}) {
  // An action gets the dbf key K=1 unless the caller passes kMissing as the last argument. This
  // matters for writes, where the dbf element decides between an upsert and a plain insert.
  Action a;
  a.AttrCmd = cmd;
  a.AttrTbl = tbl;
  if (dbf) a.Dbf = Dbf{dbf->first, dbf->second};
  if (keys) a.Keys = Keys{Attrs(*keys)};
  if (flds) a.Flds = Flds{Attrs(*flds)};
  return a;
}

// Marks an element as absent from the action, which is not the same as an empty list of pairs.
const std::nullopt_t kMissing = std::nullopt;

// One action and the statement expected from it. checkSchema decides whether the builder gets the
// schema at all, and ciaHasRows is the answer it receives when it asks whether cia already has a
// row. A nullopt among the params stands for SQL NULL.
struct StatementCase {
  const char* name;
  Action action;
  bool checkSchema;
  bool ciaHasRows;
  std::string query;
  SqlParams params;
  std::string table;  // the action's table afterwards
};

TEST(ActionStatement, BuildsExactTextAndParameters) {
  test::TempDir dir;
  // Declared after dir so that it is destroyed first, while the directory object still exists.
  test::ScopedCwd cwd(dir.path());
  const MapTables schema = test::CoreSchema();
  // The params must follow the placeholders from left to right. An upsert gives keys, fields and
  // then the fields again for the update part: numcli 5 with saldo 10.00 becomes 5, 10.00, 10.00.
  // A modid gives the fields first and the keys last, because SET comes before WHERE: existencia 7
  // for A1 and 2 becomes 7, A1, 2. The cfdi cases pin the rename to exactly four digits right
  // after the name.
  const std::vector<StatementCase> cases = {
      {"write with dbf key is an upsert",
       Act("write", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"saldo", "10.00"}}),
       false,
       false,
       "INSERT INTO `clientes` SET `numcli`=?,`saldo`=? ON DUPLICATE KEY UPDATE `saldo`=?;",
       {"5", "10.00", "10.00"},
       "clientes"},
      {"write without dbf inserts the fields",
       Act("write", "clientes", kMissing, Pairs{{"saldo", "1"}, {"nombre", "A"}}, kMissing),
       false,
       false,
       "INSERT INTO `clientes` SET `saldo`=?,`nombre`=?;",
       {"1", "A"},
       "clientes"},
      {"write with empty dbf texts keeps the key values",
       Act("write", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"saldo", "1"}},
           std::pair<std::string, std::string>{"", ""}),
       false,
       false,
       "INSERT INTO `clientes` SET `saldo`=?;",
       {"5", "1"},
       "clientes"},
      {"modid joins its conditions with AND",
       Act("modid", "multialm", Pairs{{"numart", "A1"}, {"numalm", "2"}}, Pairs{{"existencia", "7"}}),
       false,
       false,
       "UPDATE `multialm` SET `existencia`=? WHERE `numart`=? AND `numalm`=?;",
       {"7", "A1", "2"},
       "multialm"},
      {"delete by two keys",
       Act("delete", "multialm", Pairs{{"numart", "A1"}, {"numalm", "2"}}, kMissing),
       false,
       false,
       "DELETE FROM `multialm` WHERE `numart`=? AND `numalm`=?;",
       {"A1", "2"},
       "multialm"},
      {"cia with a row is updated without WHERE",
       Act("write", "cia", kMissing, Pairs{{"nombre", "X"}}),
       false,
       true,
       "UPDATE `cia` SET `nombre`=?;",
       {"X"},
       "cia"},
      {"empty cia gets its first row",
       Act("write", "cia", kMissing, Pairs{{"nombre", "X"}}),
       false,
       false,
       "INSERT INTO `cia` SET `nombre`=?;",
       {"X"},
       "cia"},
      {"monthly cfdi goes to cfdi",
       Act("write", "cfdi0324", Pairs{{"uuid", "U"}}, Pairs{{"xml", "<c/>"}}),
       false,
       false,
       "INSERT INTO `cfdi` SET `uuid`=?,`xml`=? ON DUPLICATE KEY UPDATE `xml`=?;",
       {"U", "<c/>", "<c/>"},
       "cfdi"},
      {"three digits keep their name",
       Act("delete", "cfdi324", Pairs{{"uuid", "U"}}, kMissing),
       false,
       false,
       "DELETE FROM `cfdi324` WHERE `uuid`=?;",
       {"U"},
       "cfdi324"},
      {"five digits keep their name",
       Act("delete", "cfdi03245", Pairs{{"uuid", "U"}}, kMissing),
       false,
       false,
       "DELETE FROM `cfdi03245` WHERE `uuid`=?;",
       {"U"},
       "cfdi03245"},
      {"a prefix keeps its name",
       Act("delete", "xcfdi0324", Pairs{{"uuid", "U"}}, kMissing),
       false,
       false,
       "DELETE FROM `xcfdi0324` WHERE `uuid`=?;",
       {"U"},
       "xcfdi0324"},
      {"a backtick in a name is doubled",
       Act("modid", "t`x", Pairs{{"k`); DROP TABLE t; --", "1"}}, Pairs{{"a`b", "2"}}),
       false,
       false,
       "UPDATE `t``x` SET `a``b`=? WHERE `k``); DROP TABLE t; --`=?;",
       {"2", "1"},
       "t`x"},
      {"empty date becomes NULL under the schema, empty datetime stays text",
       Act("write", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"fecha", ""}, {"alta", ""}, {"nombre", ""}}),
       true,
       false,
       "INSERT INTO `clientes` SET `numcli`=?,`fecha`=?,`alta`=?,`nombre`=? ON DUPLICATE KEY UPDATE "
       "`fecha`=?,`alta`=?,`nombre`=?;",
       {"5", std::nullopt, "", "", std::nullopt, "", ""},
       "clientes"},
      {"a filled date stays text",
       Act("modid", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"fecha", "2024-03-07"}}),
       true,
       false,
       "UPDATE `clientes` SET `fecha`=? WHERE `numcli`=?;",
       {"2024-03-07", "5"},
       "clientes"},
      {"without the schema an empty date stays text",
       Act("modid", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"fecha", ""}}),
       false,
       false,
       "UPDATE `clientes` SET `fecha`=? WHERE `numcli`=?;",
       {"", "5"},
       "clientes"},
  };
  // Taken by value because the builder may rename the table inside the action it is given, as with
  // cfdi0324.
  for (StatementCase c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    // A null schema turns off both the column check and the change of an empty date into NULL. The
    // callback notes that it was called, so the test can tell whether the builder asked.
    auto r = BuildActionStatement(c.action, c.checkSchema ? &schema : nullptr, [&]() -> Result<bool> {
      asked = true;
      return c.ciaHasRows;
    });
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->query, c.query);
    EXPECT_EQ(r->params, c.params);
    EXPECT_EQ(c.action.AttrTbl, c.table);
    // The row question must be put for cia and for no other table, so other actions do not pay for
    // it.
    EXPECT_EQ(asked, c.table == "cia");
  }
}

TEST(ActionStatement, RefusesUnknownCommandsAndColumnsOutsideTheSchema) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  const MapTables schema = test::CoreSchema();
  // ADD_FAILURE marks the test as failed and lets it go on, so a value still has to be returned.
  // The cia case below relies on this: its unknown column must be refused before the rows are
  // counted.
  auto never = []() -> Result<bool> {
    ADD_FAILURE() << "cia count must not run";
    return false;
  };
  // Commands are matched with their letter case, so "Write" is refused, while the system tables
  // are recognised in any case. Their message repeats the name as the action spelled it.
  struct {
    Action action;
    std::string message;
  } cases[] = {
      {Act("Write", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"saldo", "1"}}),
       "El tipo de comando 'Write' No esta comtemplado"},
      {Act("upsert", "clientes", kMissing, kMissing), "El tipo de comando 'upsert' No esta comtemplado"},
      {Act("write", "clientes", Pairs{{"numcli", "5"}}, Pairs{{"saldo", "1"}, {"nope", "2"}}),
       "La columna 'nope' de la tabla 'clientes' no esta en el esquema"},
      {Act("write", "ventas", kMissing, Pairs{{"total", "1"}}),
       "La columna 'total' de la tabla 'ventas' no esta en el esquema"},
      // The schema check runs on the renamed table and before the command.
      {Act("bogus", "cfdi0324", kMissing, Pairs{{"folio", "1"}}),
       "La columna 'folio' de la tabla 'cfdi' no esta en el esquema"},
      {Act("write", "cia", kMissing, Pairs{{"telefono", "1"}}),
       "La columna 'telefono' de la tabla 'cia' no esta en el esquema"},
      // zurtsync's own tables are never an action's table, in any letter case.
      {Act("delete", "eventosv2", Pairs{{"id", "1"}}, kMissing), SystemTableRefused("eventosv2")},
      {Act("write", "EventosV2", kMissing, Pairs{{"xml", "<event/>"}}), SystemTableRefused("EventosV2")},
      {Act("modid", "EVENTOSV2", Pairs{{"id", "1"}}, Pairs{{"sent", "1"}}), SystemTableRefused("EVENTOSV2")},
      {Act("delete", "eventos_apartados", Pairs{{"id", "1"}}, kMissing), SystemTableRefused("eventos_apartados")},
      {Act("write", "Eventos_Instalacion", kMissing, Pairs{{"instalacion", "x"}}),
       SystemTableRefused("Eventos_Instalacion")},
  };
  // A non-const reference, since the builder takes an action it can change.
  for (auto& c : cases) {
    SCOPED_TRACE(c.action.AttrTbl);
    auto r = BuildActionStatement(c.action, &schema, never);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }

  // A failing cia count is returned as it is.
  Action cia = Act("write", "cia", kMissing, Pairs{{"nombre", "X"}});
  // No schema is passed, so nothing stops the action before the count and the error can only come
  // from the callback.
  auto r = BuildActionStatement(cia, nullptr, [] { return Result<bool>(Fail("count failed")); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "count failed");
}

// --- on the server ---

TEST(ProcessAction, WriteUpsertsModidUpdatesDeleteRemoves) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  auto write = Act("write", "multialm", Pairs{{"numart", "A1"}, {"numalm", "2"}}, Pairs{{"existencia", "5.5"}});
  // The first argument is the event's document, which the failure log quotes. It does not have to
  // match the action, so a bare element is enough here.
  ASSERT_TRUE(my.ProcessAction("<event/>", write).ok());
  auto again = Act("write", "multialm", Pairs{{"numart", "A1"}, {"numalm", "2"}}, Pairs{{"existencia", "7"}});
  ASSERT_TRUE(my.ProcessAction("<event/>", again).ok());
  // The second write meets the same two-column key and updates the row instead of adding one. The
  // value reads 7.000 because the column keeps three decimals.
  EXPECT_EQ(f.Rows("SELECT numart, numalm, existencia FROM multialm"), std::vector<std::string>{"A1|2|7.000"});

  auto modid = Act("modid", "multialm", Pairs{{"numart", "A1"}, {"numalm", "2"}}, Pairs{{"existencia", "9"}});
  ASSERT_TRUE(my.ProcessAction("<event/>", modid).ok());
  EXPECT_EQ(f.Value("SELECT existencia FROM multialm"), "9.000");

  // An update or delete that matches nothing succeeds.
  auto missing = Act("delete", "multialm", Pairs{{"numart", "ZZ"}, {"numalm", "2"}}, kMissing);
  // The article ZZ does not exist, and the row for A1 must survive this delete for the next one to
  // have something to remove.
  ASSERT_TRUE(my.ProcessAction("<event/>", missing).ok());
  auto del = Act("delete", "multialm", Pairs{{"numart", "A1"}, {"numalm", "2"}}, kMissing);
  ASSERT_TRUE(my.ProcessAction("<event/>", del).ok());
  EXPECT_TRUE(f.Rows("SELECT * FROM multialm").empty());
}

TEST(ProcessAction, CiaHoldsOneRowAndMonthlyCfdiLandsInCfdi) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  auto first = Act("write", "cia", kMissing, Pairs{{"nombre", "Uno"}, {"rfc", "AAA"}});
  ASSERT_TRUE(my.ProcessAction("<event/>", first).ok());
  auto second = Act("write", "cia", kMissing, Pairs{{"nombre", "Dos"}});
  ASSERT_TRUE(my.ProcessAction("<event/>", second).ok());
  // The first write found cia empty and inserted; the second found a row and updated it. Only
  // nombre was in the second action, so rfc keeps AAA from the first.
  EXPECT_EQ(f.Rows("SELECT nombre, rfc FROM cia"), std::vector<std::string>{"Dos|AAA"});

  auto cfdi = Act("write", "cfdi0324", Pairs{{"uuid", "U-1"}}, Pairs{{"xml", "<cfdi/>"}});
  ASSERT_TRUE(my.ProcessAction("<event/>", cfdi).ok());
  // The rename is visible to the caller: the action passed in now names the table that was really
  // written.
  EXPECT_EQ(cfdi.AttrTbl, "cfdi");
  EXPECT_EQ(f.Rows("SELECT uuid, xml FROM cfdi"), std::vector<std::string>{"U-1|<cfdi/>"});
}

TEST(ProcessAction, EmptyDateIsStoredAsNull) {
  CoreLocation f;
  // The row starts with a date, so a NULL afterwards can only come from the update. Leading spaces
  // count in a comparison, so the key in the action has to carry the same padding.
  f.Exec("INSERT INTO clientes (numcli, fecha) VALUES ('    5', '2024-01-02')");
  auto a = Act("modid", "clientes", Pairs{{"numcli", "    5"}}, Pairs{{"fecha", ""}});
  ASSERT_TRUE(f.loc->MySQL().ProcessAction("<event/>", a).ok());
  // The fixture gives SQL NULL back as the text NULL.
  EXPECT_EQ(f.Value("SELECT fecha FROM clientes"), "NULL");
}

TEST(ProcessAction, ABacktickInAColumnNameStaysOneStatement) {
  CoreLocation f;
  // Inside backticks a doubled backtick is one character, so the column is really named x`y.
  f.Exec("CREATE TABLE odd (id int PRIMARY KEY, `x``y` varchar(20))");
  // The test creates this table itself, so the schema check is switched off to let its columns
  // reach the server.
  f.loc->MySQL().CheckDataInSchema = false;
  auto a = Act("write", "odd", Pairs{{"id", "1"}}, Pairs{{"x`y", "v"}});
  ASSERT_TRUE(f.loc->MySQL().ProcessAction("<event/>", a).ok());
  EXPECT_EQ(f.Value("SELECT `x``y` FROM odd"), "v");

  // A name that tries to close the identifier is one unknown column.
  auto evil = Act("write", "odd", Pairs{{"id", "2"}}, Pairs{{"x`=1; DROP TABLE odd; -- ", "v"}});
  EXPECT_FALSE(f.loc->MySQL().ProcessAction("<event/>", evil).ok());
  // The count works, so the table is still there, and it holds only the row of the first write.
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM odd"), "1");
}

// Joins the contents of the log files whose names end in the suffix, so callers need not know the
// part before it. The path is relative to the working directory, and files come in no fixed order,
// so the result is good for searching only.
std::string ReadLogs(const std::string& suffix) {
  std::string all;
  std::error_code ec;
  // With the error code overload a missing logs directory gives an empty result instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator("logs", ec)) {
    std::string name = e.path().filename().string();
    // The size test comes first because the subtraction would wrap around for a name shorter than
    // the suffix.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      all += test::ReadFile(e.path());
  }
  return all;
}

TEST(ProcessAction, ExecutionFailuresAreReportedAndRecorded) {
  CoreLocation f;
  mySql& my = f.loc->MySQL();
  // A delete that carries fields hands the server more values than placeholders.
  auto tooMany = Act("delete", "clientes", Pairs{{"numcli", "    5"}}, Pairs{{"saldo", "1"}});
  // The two escaped bytes are the UTF-8 form of ñ, which shows that the document reaches the log
  // byte for byte.
  const std::string doc = "<event type=\"X\" ref=\"r\xc3\xb1\"></event>";
  // The statement has one placeholder for numcli, but the params are the key and the saldo, two
  // values, so execution fails.
  Error err = my.ProcessAction(doc, tooMany);
  ASSERT_FALSE(err.ok());

  std::string debug = ReadLogs(".events.mysql.debug.log");
  EXPECT_NE(debug.find("QUERY: DELETE FROM `clientes` WHERE `numcli`=?;\r\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("PARAMS: {\"    5\", \"1\"}\r\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("XML: " + doc + "\r\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("ERROR: " + err.message() + "\r\n"), std::string::npos) << debug;
  // The same message also goes to the general error log, without the need to look at the debug
  // one.
  EXPECT_NE(ReadLogs(".error.log").find(err.message()), std::string::npos);

  // A dbf key without keys gives a statement the server rejects.
  auto noKeys = Act("write", "clientes", kMissing, Pairs{{"saldo", "1"}});
  EXPECT_FALSE(my.ProcessAction(doc, noKeys).ok());
  // The default dbf key selects the upsert form, but there are no keys to list, which leaves the
  // comma right after SET. The query is logged as it was sent.
  EXPECT_NE(ReadLogs(".events.mysql.debug.log").find("QUERY: INSERT INTO `clientes` SET ,`saldo`=?"),
            std::string::npos);

  // Refused before execution: nothing runs and nothing is recorded.
  auto refused = Act("Write", "clientes", Pairs{{"numcli", "    6"}}, Pairs{{"saldo", "1"}});
  EXPECT_EQ(my.ProcessAction(doc, refused).message(), "El tipo de comando 'Write' No esta comtemplado");
  auto outside = Act("write", "clientes", Pairs{{"numcli", "    6"}}, Pairs{{"nope", "1"}});
  EXPECT_EQ(my.ProcessAction(doc, outside).message(), "La columna 'nope' de la tabla 'clientes' no esta en el esquema");
  // None of the four actions may leave a row behind, whether it failed on the server or was
  // refused earlier.
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM clientes"), "0");
  // The key ending in 6 is used only by the two refused actions, so its absence proves that
  // neither was logged. Reusing the key ending in 5 would find the earlier entries.
  EXPECT_EQ(ReadLogs(".events.mysql.debug.log").find("    6"), std::string::npos);
}

TEST(GetIDByValue, ReadsTheFirstMatchOrNothing) {
  CoreLocation f;
  f.Exec("INSERT INTO arts (numart, descrip) VALUES ('A1', 'Tornillo'), ('A2', 'Tuerca')");
  mySql& my = f.loc->MySQL();
  // Returns the numart of the row whose descrip equals the last argument.
  auto found = my.GetIDByValue("numart", "arts", "descrip", "Tuerca");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, "A2");
  auto none = my.GetIDByValue("numart", "arts", "descrip", "Clavo");
  // No match is a success with an empty text, so a caller has to test for the empty value and not
  // only for an error.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  // A column the table does not have is an error, unlike a value that is simply not found.
  EXPECT_FALSE(my.GetIDByValue("numart", "arts", "desc`rip", "x").ok());
}

}  // namespace
}  // namespace zurt
