/*
 * Runs event documents through activex and checks which calls reach the ERP object, in what order
 * and with which arguments. Most tests go through Bridge, which ties an activex to a session whose
 * object writes each call to a shared AutomationLog; a test sets rehearsed answers in that log
 * before processing and reads the calls back afterwards. The later tests process events without a
 * session, first with a processor factory of their own and then with the default object, whose
 * calls are read from a journal file in the data directory. The column types and widths in
 * schema() decide the padding that the expected values show.
 */
#include "erp/activex.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "erp/alinear_campo.h"
#include "erp/razad.h"
#include "erp/recording_automation.h"
#include "support/test_env.h"

namespace zurt {
namespace {

using test::Answer;
using test::AutomationLog;
using test::RecordedCall;

// The expected paddings below come from these widths: numcli 5, numart 20, numdoc 8. Changing one
// means changing the strings compared. The cfdi tables are absent on purpose of the checks: their
// actions pass without a schema entry because they go to addCfdi and not through alignment.
SharedMapTables schema() {
  auto col = [](const char* type, int64_t len, bool ralign) {
    Column c;
    c.Type = type;
    c.Len = len;
    c.Ralign = ralign;
    return c;
  };
  return std::make_shared<const MapTables>(MapTables{
      {"clientes",
       {{"numcli", col("char", 5, true)}, {"nombre", col("char", 30, false)}, {"saldo", col("decimal", 12, true)}}},
      {"arts", {{"numart", col("char", 20, true)}, {"existencia", col("decimal", 12, true)}}},
      {"trasp",
       {{"numdoc", col("char", 8, true)}, {"info", col("varchar", 250, false)}, {"fecha", col("date", 8, true)}}},
  });
}

// The actions are pasted in as they are, so a value holding markup must already be escaped by the
// caller, as in &lt;c/&gt;.
std::string event(const std::string& actions) {
  return R"(<event dev="CAJA1" usr="5" time="20240307140509" loc="1" ref="F-10" type="FACTURA" src="erp" version="2">)" +
         actions + "</event>";
}

// A document that does not parse is recorded as a failure and gives an empty event, so callers
// assert the number of actions before they index into them.
EventXML parse(const std::string& doc) {
  auto r = ParseEventXML(doc);
  EXPECT_TRUE(r.ok()) << r.error().message() << "\n" << doc;
  return r.ok() ? *r : EventXML{};
}

// An activex and a session on a RazaD over a recording object, made at once.
struct Bridge {
  // Shared with the recording object and, in one test, kept beyond the bridge itself, so that the
  // calls made while the session closes can still be read.
  std::shared_ptr<AutomationLog> log = std::make_shared<AutomationLog>();
  activex ax;
  // The lambda holds this bridge's address and reads log through it, so a Bridge must stay where
  // it was built: a copied or moved one would carry a factory that points at the old object.
  ErpSession erp{[this](const std::string& dir) -> Result<std::shared_ptr<EventProcessor>> {
                   auto r = NewRazaD(dir, test::RecordingFactory(log));
                   if (!r.ok()) return r.error();
                   return std::shared_ptr<EventProcessor>(*r);
                 },
                 "/datos/cia1"};

  Bridge() {
    ax.DirDBF = "/datos/cia1";
    ax.MapTables = schema();
    // Opening the session here puts "setdbdir" in the log before any event is processed. Calls()
    // counts on that, even for events that are refused before they need the object.
    EXPECT_TRUE(erp.Get().ok());
  }
  // The event `doc` in the bridge's session.
  Error Process(const std::string& doc) { return ax.ProcessEvent(doc, erp); }
  // The calls after "setdbdir".
  std::vector<RecordedCall> Calls() {
    auto calls = log->Calls();
    // Needs at least one recorded call, since erasing from an empty vector is undefined; the
    // constructor's opening of the session supplies it.
    calls.erase(calls.begin());
    return calls;
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.method);
    return out;
  }
};

// A missing attribute adds a failure besides returning "", so a test that expects an empty value
// cannot pass merely because the attribute is gone.
std::string attr(const std::vector<XmlAttr>& attrs, const std::string& name) {
  for (const auto& a : attrs)
    if (a.local == name) return a.value;
  ADD_FAILURE() << "no attribute " << name;
  return "";
}

// Each case builds a schema of one column and compares the value after alinearCampo. "12" in a
// width of 5 gets three spaces, and an empty value in a width of 3 becomes three spaces. "ñu" is
// three bytes but two characters, so a width of 4 adds two spaces; counting bytes would add one.
// "Decimal" with a capital is not taken for the numeric type "decimal" and is padded as text.
TEST(ActivexAlinearCampo, RightAlignsOnlyMarkedTextColumns) {
  struct Case {
    std::string type;
    bool ralign;
    int64_t len;
    std::string value, want;
  };
  const std::vector<Case> cases = {
      {"char", true, 5, "12", "   12"},        {"char", false, 5, "12", "12"},
      {"char", true, 5, "1234567", "1234567"},  // longer than the field: whole
      {"char", true, 5, "12345", "12345"},     {"char", true, 3, "", "   "},
      {"varchar", true, 4, "ñu", "  ñu"},  // the width counts characters, not bytes
      {"decimal", true, 12, "1.5", "1.5"},     {"int", true, 5, "7", "7"},
      {"date", true, 8, "2024", "2024"},       {"boolean", true, 5, "1", "1"},
      {"tinyint", true, 5, "1", "1"},          {"Decimal", true, 5, "1", "    1"},  // types compare exactly
  };
  for (const Case& c : cases) {
    Column col;
    col.Type = c.type;
    col.Len = c.len;
    col.Ralign = c.ralign;
    col.Dec = 2;  // never used
    const MapTables tables{{"t", {{"c", col}}}};
    // The attribute is changed in place: the return value tells only success or failure.
    XmlAttr a{"c", c.value};
    EXPECT_TRUE(alinearCampo(a, "t", tables).ok());
    EXPECT_EQ(a.value, c.want) << c.type << " ralign=" << c.ralign << " len=" << c.len << " '" << c.value << "'";
  }
}

TEST(ActivexAlinearCampo, ColumnOutsideTheSchemaIsAnError) {
  const SharedMapTables tables = schema();
  XmlAttr unknownColumn{"numcliente", "12"};
  Error err = alinearCampo(unknownColumn, "clientes", *tables);
  EXPECT_EQ(err.message(), "La columna 'numcliente' de la tabla 'clientes' no esta en el esquema");
  XmlAttr unknownTable{"numcli", "12"};
  // An unknown table gives the same message as an unknown column, with both names in it.
  err = alinearCampo(unknownTable, "vendedores", *tables);
  EXPECT_EQ(err.message(), "La columna 'numcli' de la tabla 'vendedores' no esta en el esquema");
}

// One event with three actions becomes two calls: the cfdi action is taken out and sent by itself,
// and the other two travel on in a single document.
TEST(ActivexProcessEvent, MonthlyCfdiGoesAloneAndTheRestIsAligned) {
  Bridge b;
  std::string doc = event(
      R"(<action cmd="write" tbl="cfdi0324"><dbf fld="UUID" val="AAAA-1111"></dbf><flds xml="&lt;cfdi:Comprobante Total=&quot;10&quot;/&gt;" otro="x"></flds></action>)"
      R"(<action cmd="write" tbl="clientes"><dbf fld="NUMCLI" val="   12"></dbf><keys numcli="12"></keys><flds nombre="Ana" saldo="5.5"></flds></action>)"
      R"(<action cmd="modid" tbl="arts"><keys numart="A1"></keys><flds existencia="3"></flds></action>)");
  ASSERT_TRUE(b.Process(doc).ok());

  auto calls = b.Calls();
  ASSERT_EQ(b.Methods(), (std::vector<std::string>{"addCfdi", "procesarEventoV2"}));
  // The xml value arrives unescaped, and the flds attribute "otro" is not passed on.
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"cfdi0324", "AAAA-1111", "<cfdi:Comprobante Total=\"10\"/>"}));

  EventXML handed = parse(calls[1].args[0]);
  EXPECT_EQ(handed.Type, "FACTURA");
  EXPECT_EQ(handed.Dev, "CAJA1");
  ASSERT_EQ(handed.Actions.size(), 2u);
  const Action& cli = handed.Actions[0];
  EXPECT_EQ(cli.AttrTbl, "clientes");
  ASSERT_TRUE(cli.Dbf && cli.Keys && cli.Flds);
  // The dbf value already carried its spaces in the event; the key below came as "12" and got its
  // three spaces from alignment.
  EXPECT_EQ(cli.Dbf->AttrVal, "   12");
  EXPECT_EQ(attr(cli.Keys->Attrs, "numcli"), "   12");
  EXPECT_EQ(attr(cli.Flds->Attrs, "nombre"), "Ana");
  EXPECT_EQ(attr(cli.Flds->Attrs, "saldo"), "5.5");
  const Action& art = handed.Actions[1];
  EXPECT_EQ(art.AttrCmd, "modid");
  EXPECT_FALSE(art.Dbf) << "an element missing from the event stays missing";
  ASSERT_TRUE(art.Keys && art.Flds);
  // numart is 20 wide and "A1" takes two, which leaves 18 spaces. existencia is also marked for
  // right alignment but stays "3", because its type is decimal.
  EXPECT_EQ(attr(art.Keys->Attrs, "numart"), std::string(18, ' ') + "A1");
  EXPECT_EQ(attr(art.Flds->Attrs, "existencia"), "3");
}

// Each cfdi action makes its own addCfdi call, in event order, and only what remains goes into the
// document.
TEST(ActivexProcessEvent, TwoCfdiActionsThenAnotherAction) {
  Bridge b;
  std::string doc =
      event(R"(<action cmd="write" tbl="cfdi0324"><dbf fld="UUID" val="U-1"></dbf><flds xml="uno"></flds></action>)"
            R"(<action cmd="write" tbl="cfdi0424"><flds xml="dos"></flds></action>)"
            R"(<action cmd="write" tbl="clientes"><keys numcli="7"></keys></action>)");
  ASSERT_TRUE(b.Process(doc).ok());

  auto calls = b.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (RecordedCall{"addCfdi", {"cfdi0324", "U-1", "uno"}}));
  EXPECT_EQ(calls[1], (RecordedCall{"addCfdi", {"cfdi0424", "", "dos"}}));  // no dbf: empty UUID
  EXPECT_EQ(calls[2].method, "procesarEventoV2");
  EventXML handed = parse(calls[2].args[0]);
  ASSERT_EQ(handed.Actions.size(), 1u);
  EXPECT_EQ(handed.Actions[0].AttrTbl, "clientes");
  EXPECT_FALSE(handed.Actions[0].Flds);
  EXPECT_EQ(attr(handed.Actions[0].Keys->Attrs, "numcli"), "    7");
}

// For trasp the info text is held back from the document and sent in a second call, together with
// the document number.
TEST(ActivexProcessEvent, TransferInformationGoesToUpdTraspasoAfterTheDocument) {
  Bridge b;
  std::string doc = event(
      R"(<action cmd="write" tbl="trasp"><keys numdoc="77"></keys><flds fecha="20240307" info="ALM1|ALM2|5"></flds></action>)");
  ASSERT_TRUE(b.Process(doc).ok());

  auto calls = b.Calls();
  ASSERT_EQ(b.Methods(), (std::vector<std::string>{"procesarEventoV2", "updTraspaso"}));
  EventXML handed = parse(calls[0].args[0]);
  ASSERT_EQ(handed.Actions.size(), 1u);
  const auto& flds = handed.Actions[0].Flds->Attrs;
  ASSERT_EQ(flds.size(), 2u) << "the info attribute stays, blanked";
  EXPECT_EQ(flds[1].local, "info");
  EXPECT_EQ(flds[1].value, "");
  EXPECT_EQ(flds[0].value, "20240307");
  // The document carries numdoc padded to 8, six spaces and "77", while updTraspaso below gets the
  // bare "77".
  EXPECT_EQ(attr(handed.Actions[0].Keys->Attrs, "numdoc"), "      77");
  // numdoc as the event carried it, taken before alignment.
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"77", "ALM1|ALM2|5"}));
}

TEST(ActivexProcessEvent, TransferUpdateWaitsForTheDocumentAndReportsItsOwnFailure) {
  std::string doc = event(R"(<action cmd="write" tbl="trasp"><keys numdoc="1"></keys><flds info="I"></flds></action>)");
  {
    Bridge b;
    // The first call's refusal ends the event: its text becomes the error and updTraspaso is not
    // called.
    b.log->answers["procesarEventoV2"] = {Answer::Text, "Tabla en uso"};
    EXPECT_EQ(b.Process(doc).message(), "Tabla en uso");
    EXPECT_EQ(b.Methods(), std::vector<std::string>{"procesarEventoV2"});
  }
  {
    Bridge b;
    // Here the document has already been accepted, yet the event as a whole still fails with the
    // second call's text.
    b.log->answers["updTraspaso"] = {Answer::Text, "Traspaso no existe"};
    EXPECT_EQ(b.Process(doc).message(), "Traspaso no existe");
  }
  {
    Bridge b;  // no information: no update
    ASSERT_TRUE(
        b
            .Process(event(
                R"(<action cmd="write" tbl="trasp"><keys numdoc="1"></keys><flds fecha="20240101"></flds></action>)"))
            .ok());
    EXPECT_EQ(b.Methods(), std::vector<std::string>{"procesarEventoV2"});
  }
}

// The answer is compared by exact case: "OK" is success, and any other text, even "ok", is
// returned as the error message.
TEST(ActivexProcessEvent, TheObjectAnsweringLowerCaseOkFailsTheEvent) {
  Bridge b;
  b.log->answers["procesarEventoV2"] = {Answer::Text, "ok"};
  Error err = b.Process(event(R"(<action cmd="write" tbl="clientes"><keys numcli="1"></keys></action>)"));
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "ok");
}

TEST(ActivexProcessEvent, RefusedEventsReachNothingOfTheErp) {
  struct Case {
    const char* name;
    std::string doc;
    std::string message;  // empty: any message
    // The calls expected before the refusal. No case lists procesarEventoV2, since a refusal at
    // any action keeps the whole document back.
    std::vector<std::string> methods;
    std::string addCfdiAnswer = "OK";
  };
  // Messages are compared whole, so these texts must match the program's letter for letter. In the
  // case of the unknown key column the first action is valid, and still nothing is sent. A cfdi
  // action is handed over as soon as it is reached, so one that precedes the bad action has
  // already gone out.
  const std::vector<Case> cases = {
      {"not XML", "<event", "", {}},
      {"cfdi without flds",
       event(R"(<action cmd="write" tbl="cfdi0324"><dbf fld="UUID" val="U"></dbf></action>)"),
       "El nodo flds no tientiene atributos",
       {}},
      {"cfdi with empty flds",
       event(R"(<action cmd="write" tbl="cfdi0324"><flds></flds></action>)"),
       "El nodo flds no tientiene atributos",
       {}},
      {"trasp without flds",
       event(R"(<action cmd="write" tbl="trasp"><keys numdoc="1"></keys></action>)"),
       "El nodo flds no tientiene atributos",
       {}},
      {"trasp without keys",
       event(R"(<action cmd="write" tbl="trasp"><flds info="I"></flds></action>)"),
       "El nodo keys no tientiene atributos",
       {}},
      {"key column outside the schema",
       event(R"(<action cmd="write" tbl="arts"><keys numart="A"></keys></action>)"
             R"(<action cmd="write" tbl="clientes"><keys numcliente="1"></keys><flds nombre="x"></flds></action>)"),
       "La columna 'numcliente' de la tabla 'clientes' no esta en el esquema",
       {}},
      {"earlier cfdi stays handed over",
       event(R"(<action cmd="write" tbl="cfdi0324"><flds xml="c"></flds></action>)"
             R"(<action cmd="write" tbl="clientes"><keys numcliente="1"></keys></action>)"),
       "La columna 'numcliente' de la tabla 'clientes' no esta en el esquema",
       {"addCfdi"}},
      {"cfdi refused by the ERP",
       event(R"(<action cmd="write" tbl="cfdi0324"><flds xml="c"></flds></action>)"
             R"(<action cmd="write" tbl="clientes"><keys numcli="1"></keys></action>)"),
       "UUID duplicado",
       {"addCfdi"},
       "UUID duplicado"},
  };
  for (const Case& c : cases) {
    // A new bridge for each case keeps the calls of one case out of the next one's list.
    Bridge b;
    b.log->answers["addCfdi"] = {Answer::Text, c.addCfdiAnswer};
    Error err = b.Process(c.doc);
    EXPECT_FALSE(err.ok()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(err.message(), c.message) << c.name;
    }
    EXPECT_EQ(b.Methods(), c.methods) << c.name;
  }
}

// The bridge is on the heap so that the test can end the session at a chosen moment and then look
// at what closing it did.
TEST(Activex, DelkitForwardsUnchangedAndTheSessionReleasesOnce) {
  auto b = std::make_unique<Bridge>();
  EXPECT_TRUE(b->ax.Delkit("                 ABC", b->erp).ok());
  EXPECT_EQ(b->Calls(), (std::vector<RecordedCall>{{"delkit", {"                 ABC"}}}));
  EXPECT_EQ(b->log->releases, 0);

  // Taken before the reset, which destroys the bridge's own pointer to the log.
  std::shared_ptr<AutomationLog> log = b->log;
  b.reset();  // the session ends: its object is closed and released, once
  EXPECT_EQ(log->Methods(), (std::vector<std::string>{"setdbdir", "delkit", "doCmd"}));
  EXPECT_EQ(log->releases, 1);
}

// Without a session, ProcessEvent asks NewProcessor for an object, passing DirDBF. madeFor records
// each request, which shows both that one was made and when none was.
TEST(Activex, AnEventOutsideARunGetsAnObjectOfItsOwn) {
  auto log = std::make_shared<AutomationLog>();
  activex ax;
  ax.DirDBF = "/datos/cia2";
  ax.MapTables = schema();
  std::vector<std::string> madeFor;
  ax.NewProcessor = [&](const std::string& dir) -> Result<std::shared_ptr<EventProcessor>> {
    madeFor.push_back(dir);
    auto r = NewRazaD(dir, test::RecordingFactory(log));
    if (!r.ok()) return r.error();
    return std::shared_ptr<EventProcessor>(*r);
  };

  // Refused before anything is due to the ERP: no object is made.
  EXPECT_FALSE(ax.ProcessEvent(event(R"(<action cmd="write" tbl="trasp"><flds info="I"></flds></action>)")).ok());
  EXPECT_TRUE(madeFor.empty());

  ASSERT_TRUE(ax.ProcessEvent(event(R"(<action cmd="write" tbl="clientes"><keys numcli="1"></keys></action>)")).ok());
  EXPECT_EQ(madeFor, std::vector<std::string>{"/datos/cia2"});
  EXPECT_EQ(log->Methods(), (std::vector<std::string>{"setdbdir", "procesarEventoV2", "doCmd"}));
  EXPECT_EQ(log->releases, 1);

  // A failed hand-over still closes and gives up the object.
  log->answers["procesarEventoV2"] = {Answer::Text, "Error"};
  EXPECT_FALSE(ax.ProcessEvent(event(R"(<action cmd="write" tbl="clientes"><keys numcli="1"></keys></action>)")).ok());
  // The log is the same one as before, so the count is cumulative: one release from the event that
  // succeeded and one from this failure.
  EXPECT_EQ(log->releases, 2);
}

// --- a whole event through the stand-in object and its files ---

std::vector<nlohmann::json> journal(const std::filesystem::path& dir) {
  std::vector<nlohmann::json> lines;
  std::string text = test::ReadFile(dir / "razad-journal.jsonl");
  // Takes one JSON value per line. Only text ended by a newline is read, so a last piece without
  // one is left out, and a missing newline at the end would show up as a missing entry.
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
  return lines;
}

// With neither a session nor NewProcessor set, activex uses its default object, which leaves its
// journal in DirDBF. The five entries are one full life of that object: opened, three calls for
// the event, closed.
TEST(ActivexStandin, JournalOfAWholeEvent) {
  test::TempDir tmp;
  activex ax;
  ax.DirDBF = tmp.path().string();
  ax.MapTables = schema();
  std::string doc = event(
      R"(<action cmd="write" tbl="cfdi0324"><dbf fld="UUID" val="U-9"></dbf><flds xml="&lt;c/&gt;"></flds></action>)"
      R"(<action cmd="write" tbl="trasp"><keys numdoc="31"></keys><flds info="A&amp;B"></flds></action>)");
  ASSERT_TRUE(ax.ProcessEvent(doc).ok());

  auto lines = journal(tmp.path());
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> methods;
  for (const auto& l : lines) methods.push_back(l["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"setdbdir", "addCfdi", "procesarEventoV2", "updTraspaso", "doCmd"}));
  EXPECT_EQ(lines[0]["args"], nlohmann::json::array({ax.DirDBF}));
  EXPECT_EQ(lines[1]["args"], nlohmann::json::array({"cfdi0324", "U-9", "<c/>"}));
  EventXML handed = parse(lines[2]["args"][0].get<std::string>());
  ASSERT_EQ(handed.Actions.size(), 1u);
  EXPECT_EQ(attr(handed.Actions[0].Keys->Attrs, "numdoc"), "      31");
  EXPECT_EQ(attr(handed.Actions[0].Flds->Attrs, "info"), "");
  // The escaped "A&amp;B" of the event reaches the call as plain "A&B", and numdoc is the unpadded
  // value.
  EXPECT_EQ(lines[3]["args"], nlohmann::json::array({"31", "A&B"}));
  EXPECT_EQ(lines[4]["args"], nlohmann::json::array({"CLOSE DATABASES"}));
}

TEST(ActivexStandin, RehearsedFailureStopsTheEvent) {
  test::TempDir tmp;
  // Written before the event is processed, as the object takes its rehearsed answers from the data
  // directory.
  test::WriteFile(tmp.path() / "razad-answers.json", R"({"procesarEventoV2": "Indice NUMCLI danado"})");
  activex ax;
  ax.DirDBF = tmp.path().string();
  ax.MapTables = schema();
  std::string doc =
      event(R"(<action cmd="write" tbl="trasp"><keys numdoc="31"></keys><flds info="I"></flds></action>)");
  Error err = ax.ProcessEvent(doc);
  EXPECT_EQ(err.message(), "Indice NUMCLI danado");

  std::vector<std::string> methods;
  for (const auto& l : journal(tmp.path())) methods.push_back(l["method"]);
  // The failed document keeps updTraspaso from being called although info was given, but the
  // databases are still closed by doCmd.
  EXPECT_EQ(methods, (std::vector<std::string>{"setdbdir", "procesarEventoV2", "doCmd"}));
}

TEST(ActivexStandin, MissingDataDirectoryFailsTheHandOver) {
  test::TempDir tmp;
  activex ax;
  ax.DirDBF = (tmp.path() / "no-existe").string();
  ax.MapTables = schema();
  Error err = ax.ProcessEvent(event(R"(<action cmd="write" tbl="clientes"><keys numcli="1"></keys></action>)"));
  EXPECT_FALSE(err.ok());
  // The folder must not be created as a side effect: a wrong path has to surface as an error, not
  // as a new empty directory.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "no-existe"));
}

}  // namespace
}  // namespace zurt
