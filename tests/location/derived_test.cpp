// Derived events at the hub (balances and global stock) and kit deletion:
// what the mirror, the ERP and the local event table receive.
#include <gtest/gtest.h>

#include "support/core_fixture.h"
#include "location/hostname.h"
#include "location/location.h"

namespace zurt {
namespace {

using test::CoreLocation;
using test::RecordingProcessor;

// Wraps the actions in an envelope with fixed values. Device PC9, user 7, location 2 and reference
// R differ from what a derived event carries, so a test can tell a derived event's own values from
// ones copied out of its cause.
std::string Doc(const std::string& type, const std::string& actions) {
  return "<event dev=\"PC9\" usr=\"7\" time=\"20240307140509\" loc=\"2\" ref=\"R\" type=\"" + type +
         "\" src=\"\" version=\"2\">" + actions + "</event>";
}

// A receivable (or payable) row written by an event.
std::string WriteMov(const std::string& table, const std::string& key, const std::string& owner,
                     const std::string& importe, const std::string& divisa, const std::string& tc,
                     const std::string& ca) {
  // Any table other than cxc gets the payable's names, keycxp and numprov. The ca value decides
  // the sign in the balance: "0" adds the amount times its rate, "1" subtracts it.
  const bool cxc = table == "cxc";
  return "<action cmd=\"write\" tbl=\"" + table + "\"><dbf fld=\"K\" val=\"" + key + "\"></dbf><keys " +
         (cxc ? "keycxc" : "keycxp") + "=\"" + key + "\"></keys><flds " + (cxc ? "numcli" : "numprov") + "=\"" + owner +
         "\" importe=\"" + importe + "\" divisa=\"" + divisa + "\" tc=\"" + tc + "\" ca=\"" + ca +
         "\"></flds></action>";
}

// The one derived row of the local event table, parsed.
EventXML StoredDerived(CoreLocation& f) {
  // The 1|0 pair says the derived event counts as applied here and still has to be sent. Comparing
  // with a one-element list also fails when there are two stored events or none.
  auto rows = f.Rows("SELECT processed, sent FROM eventosv2");
  EXPECT_EQ(rows, std::vector<std::string>{"1|0"});
  auto xml = f.Rows("SELECT xml FROM eventosv2");
  // A failed EXPECT does not end the function, so this guard keeps xml[0] in range. The caller
  // then gets an empty event, and its own check on the number of actions stops the test.
  if (xml.size() != 1) return {};
  auto parsed = ParseEventXML(xml[0]);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? *parsed : EventXML{};
}

TEST(FormatFixed, RoundsTheExactBinaryValue) {
  struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {2.675, 2, "2.67"},    // held as 2.67499999...
      {0.005, 2, "0.01"},    // held as 0.00500000000000000010...
      {-0.001, 2, "-0.00"},  // sign kept
      {1.0005, 3, "1.000"},  // held as 1.000499999...
      {-250, 2, "-250.00"},
      {1500.5, 2, "1500.50"},
      {0, 3, "0.000"},
      {1234567.891, 2, "1234567.89"},  // no thousands separator
      {1e21, 2, "1000000000000000000000.00"},
  };
  // The comparison is on text, so the number of decimals, the sign and the trailing zeros all
  // count.
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value;
}

TEST(DerivedEvents, CustomerBalanceExample) {
  CoreLocation f(/*concentradora=*/true);
  f.Exec("INSERT INTO clientes (numcli, saldo) VALUES ('00001', 0)");
  f.Exec("INSERT INTO cxc VALUES ('K1','00001',100.00,'P',1,'0')");
  // 100.00 in pesos charged, 20 at 17.5 credited: 100 - 350.
  ASSERT_TRUE(
      f.loc->ProcessEvent(Doc("MOVCXC", WriteMov("cxc", "K2", "00001", "20", "D", "17.5", "1")), EventRun::Local())
          .ok());
  // The stored balance started at 0, so adding this movement to it would have given -350.00.
  // Reaching -250.00 takes both cxc rows, which shows the balance is totalled again from the
  // receivables.
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes"), "-250.00");

  EventXML ev = StoredDerived(f);
  EXPECT_EQ(ev.Type, "ACTSDOCLI");
  // The derived event is signed by this machine and location 1, not by the PC9 and location 2 of
  // the event that caused it. Its reference is the customer number.
  EXPECT_EQ(ev.Dev, hostName);
  EXPECT_EQ(ev.Usr, "RIRUZAZE");
  EXPECT_EQ(ev.Loc, "1");
  EXPECT_EQ(ev.Src, "zurt nube");
  EXPECT_EQ(ev.Ref, "00001");
  EXPECT_EQ(ev.Version, "2");
  ASSERT_EQ(ev.Actions.size(), 1u);
  const Action& a = ev.Actions[0];
  EXPECT_EQ(a.AttrCmd, "write");
  EXPECT_EQ(a.AttrTbl, "clientes");
  // Stops here when a part is missing, because the lines below dereference all three.
  ASSERT_TRUE(a.Dbf && a.Keys && a.Flds);
  EXPECT_EQ(a.Dbf->AttrFld, "NUMCLI");
  ASSERT_EQ(a.Keys->Attrs.size(), 1u);
  EXPECT_EQ(a.Keys->Attrs[0].value, "00001");
  // The balance is the one field written, so the event cannot carry stale values for the
  // customer's other columns.
  ASSERT_EQ(a.Flds->Attrs.size(), 1u);
  EXPECT_EQ(a.Flds->Attrs[0].local, "saldo");
  EXPECT_EQ(a.Flds->Attrs[0].value, "-250.00");

  // A local run hands the document to an object of its own, then closes
  // and releases it.
  ASSERT_EQ(f.created.size(), 1u);
  auto calls = f.created[0]->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // Finding the text at position 0 makes this a prefix test; the rest of the document is left
  // open.
  EXPECT_EQ(calls[0].rfind("ProcesaEventoV2|<event ", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find("saldo=\"-250.00\""), std::string::npos);
  EXPECT_EQ(calls[1], "CloseDatabases");
  EXPECT_EQ(calls[2], "Release");
}

TEST(DerivedEvents, EachTriggerWritesItsTotal) {
  // Each case seeds tables with setup, runs one event of the given type, then expects the same
  // value text from the check query and from the derived document. The first case totals 10 - 4.5
  // = 5.50. The stock case changes 2.5 to 3.5 and adds -1.25 for 2.250, leaving out the 100 that
  // belongs to article A2.
  struct Case {
    const char* type;
    std::vector<std::string> setup;
    std::string actions;
    std::string derivedType, check, value;
  } cases[] = {
      {"MOVCXP",
       {"INSERT INTO provedor (numprov) VALUES ('00007')", "INSERT INTO cxp VALUES ('P1','00007',10,'P',1,'0')"},
       WriteMov("cxp", "P2", "00007", "4.5", "P", "1", "1"),
       "ACTSDOPROV",
       "SELECT saldo FROM provedor WHERE numprov='00007'",
       "5.50"},
      {"DELCXP",
       {"INSERT INTO provedor (numprov) VALUES ('00007')", "INSERT INTO cxp VALUES ('P1','00007',10,'P',1,'0')"},
       "<action cmd=\"delete\" tbl=\"cxp\"><keys keycxp=\"P1\"></keys></action>",
       "ACTSDOPROV",
       "SELECT saldo FROM provedor WHERE numprov='00007'",
       "0.00"},
      // 1.07 at 2.5 is exactly 2.675 in the database and slightly less as a double.
      {"MOVCXC",
       {"INSERT INTO clientes (numcli) VALUES ('00002')"},
       WriteMov("cxc", "C1", "00002", "1.07", "D", "2.5", "0"),
       "ACTSDOCLI",
       "SELECT saldo FROM clientes",
       "2.67"},
      {"ACTEXIST",
       {"INSERT INTO multialm VALUES ('A1','1',2.5), ('A1','2',-1.25), ('A2','1',100)"},
       "<action cmd=\"modid\" tbl=\"multialm\"><keys numart=\"A1\" numalm=\"1\"></keys>"
       "<flds existencia=\"3.5\"></flds></action>",
       "ACTEXISGBL",
       "SELECT existencia FROM arts WHERE numart='A1'",
       "2.250"},
      // An article without stock rows has a global stock of 0.000.
      {"ACTEXIST",
       {},
       "<action cmd=\"delete\" tbl=\"multialm\"><keys numart=\"B9\" numalm=\"1\"></keys></action>",
       "ACTEXISGBL",
       "SELECT existencia FROM arts WHERE numart='B9'",
       "0.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    // A fresh location for each case keeps one case's rows and stored events out of the next,
    // which matters because StoredDerived expects a single row.
    CoreLocation f(/*concentradora=*/true);
    for (const auto& sql : c.setup) f.Exec(sql);
    Error err = f.loc->ProcessEvent(Doc(c.type, c.actions), EventRun::Local());
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(f.Value(c.check), c.value);
    EventXML ev = StoredDerived(f);
    EXPECT_EQ(ev.Type, c.derivedType);
    ASSERT_EQ(ev.Actions.size(), 1u);
    ASSERT_TRUE(ev.Actions[0].Flds && ev.Actions[0].Flds->Attrs.size() == 1);
    // The document must carry the very text the mirror returned, with two decimals for balances
    // and three for stock. For 1.07 at 2.5 that is 2.67 in both, where rounding the exact decimal
    // 2.675 half up would give 2.68.
    EXPECT_EQ(ev.Actions[0].Flds->Attrs[0].value, c.value);
    EXPECT_EQ(f.created.size(), 1u);
  }
}

// In a remote run the derived document goes through the ERP object the caller's session already
// holds, and no second object is created for it.
TEST(DerivedEvents, ARemoteRunUsesItsSessionsObject) {
  CoreLocation f(/*concentradora=*/true);
  f.Exec("INSERT INTO clientes (numcli) VALUES ('00001')");
  auto erpObject = std::make_shared<RecordingProcessor>();
  ErpSession erp = CoreLocation::SessionOn(erpObject);
  ASSERT_TRUE(
      f.loc->ProcessEvent(Doc("MOVCXC", WriteMov("cxc", "K1", "00001", "12.5", "P", "1", "0")), EventRun::Remote(erp))
          .ok());
  EXPECT_EQ(f.Value("SELECT saldo FROM clientes"), "12.50");
  auto calls = erpObject->Calls();
  ASSERT_EQ(calls.size(), 1u);  // the run closes and releases it at its end
  EXPECT_NE(calls[0].find("saldo=\"12.50\""), std::string::npos);
  // The fixture lists the objects it creates; an empty list shows the derived event did not open
  // one of its own.
  EXPECT_TRUE(f.created.empty());
  StoredDerived(f);
}

// A derived figure that fails takes its causing event back with it: the
// movement, the figure and the stored event commit together or not at all.
TEST(DerivedEvents, FailuresProduceNoStoredEvent) {
  {
    SCOPED_TRACE("customer number twice in clientes");
    CoreLocation f(/*concentradora=*/true);
    // The table is made again without a unique key, so that both rows with number 00001 can be
    // inserted and the balance has no single customer to go to.
    f.Exec("DROP TABLE clientes");
    f.Exec("CREATE TABLE clientes (numcli char(5), saldo decimal(14,2))");
    f.Exec("INSERT INTO clientes VALUES ('00001', 0), ('00001', 0)");
    EXPECT_FALSE(
        f.loc->ProcessEvent(Doc("MOVCXC", WriteMov("cxc", "K1", "00001", "5", "P", "1", "0")), EventRun::Local()).ok());
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM cxc"), "0");
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2"), "0");
    // The run failed before an ERP object was created, so the ERP heard nothing of the movement
    // that was rolled back.
    EXPECT_TRUE(f.created.empty());
  }
  {
    SCOPED_TRACE("the ERP object cannot be created");
    CoreLocation f(/*concentradora=*/true);
    f.createFails = true;
    // The balance starts at 1 and the movement alone would make it 5.00, so finding 1.00
    // afterwards shows the new total was taken back.
    f.Exec("INSERT INTO clientes (numcli, saldo) VALUES ('00001', 1)");
    EXPECT_FALSE(
        f.loc->ProcessEvent(Doc("MOVCXC", WriteMov("cxc", "K1", "00001", "5", "P", "1", "0")), EventRun::Local()).ok());
    // Neither the movement nor its total stays; the cloud gets nothing.
    EXPECT_EQ(f.Value("SELECT saldo FROM clientes"), "1.00");
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM cxc"), "0");
    EXPECT_EQ(f.Value("SELECT COUNT(*) FROM eventosv2"), "0");
  }
}

// A remote kit change clears the kit's old components in the mirror and asks the ERP to do the
// same through Delkit. A local one clears the mirror alone.
TEST(Kits, RemoteChangesReachTheErpLocalOnesDoNot) {
  CoreLocation f;
  f.Exec("INSERT INTO kits VALUES ('ABC','P1',1), ('ABC','P2',2), ('XYZ','P1',1)");
  auto erpObject = std::make_shared<RecordingProcessor>();
  ErpSession erp = CoreLocation::SessionOn(erpObject);
  std::string newComponent =
      "<action cmd=\"write\" tbl=\"kits\"><dbf fld=\"NUMARTKIT+NUMART\" val=\"x\"></dbf>"
      "<keys numartkit=\"ABC\" numart=\"P3\"></keys><flds cant=\"4\"></flds></action>";
  ASSERT_TRUE(f.loc->ProcessEvent(Doc("MODKIT", newComponent), EventRun::Remote(erp)).ok());
  // P1 and P2 of kit ABC are gone although the action names neither: the old components are
  // removed before P3 is written. Kit XYZ keeps its P1, so the removal goes by kit number and not
  // by component.
  EXPECT_EQ(f.Rows("SELECT numartkit, numart FROM kits ORDER BY numartkit, numart"),
            (std::vector<std::string>{"ABC|P3", "XYZ|P1"}));
  // The ERP receives the kit number right-aligned to 20 characters, here 17 spaces and the three
  // letters.
  EXPECT_EQ(erpObject->Calls(), std::vector<std::string>{"Delkit|" + std::string(17, ' ') + "ABC"});

  // A kit deleted by the local ERP: the rows go, the ERP is not asked.
  f.Exec("INSERT INTO arts (numart) VALUES ('XYZ')");
  // The action deletes just the article from arts. The kit's component rows go because of the
  // event type, with the kit number taken from numart.
  ASSERT_TRUE(
      f.loc
          ->ProcessEvent(Doc("DELKIT", "<action cmd=\"delete\" tbl=\"arts\"><keys numart=\"XYZ\"></keys></action>"),
                         EventRun::Local())
          .ok());
  EXPECT_EQ(f.Rows("SELECT numartkit FROM kits"), std::vector<std::string>{"ABC"});
  EXPECT_EQ(f.Value("SELECT COUNT(*) FROM arts"), "0");
  EXPECT_TRUE(f.created.empty());
  // The one call is still the Delkit of the remote run above.
  EXPECT_EQ(erpObject->Calls().size(), 1u);
}

TEST(Kits, RightAlignCountsCharacters) {
  EXPECT_EQ(RightAlign("ABC", 20), std::string(17, ' ') + "ABC");
  // The first letter takes two bytes in UTF-8, so the text has four bytes but three characters and
  // needs two spaces to reach five; counting bytes would give one. The literal is split because A
  // and B are hex digits and would otherwise be read as part of the escape.
  EXPECT_EQ(RightAlign("\xc3\x91"
                       "AB",
                       5),
            "  \xc3\x91"
            "AB");
  // Text longer than the width comes back whole, neither cut nor padded.
  EXPECT_EQ(RightAlign(std::string(25, 'x'), 20), std::string(25, 'x'));
}

}  // namespace
}  // namespace zurt
