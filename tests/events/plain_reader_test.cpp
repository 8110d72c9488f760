// The plain-document reader against expat's: whatever the plain reader
// accepts, expat's reader accepts with the same event, and what it
// declines ParseEventXML reads exactly as expat's reader does.
#include "events/event_readers.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "events/events.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

// Every field of an event, sizes included, so that equal texts mean equal events.
std::string Dump(const EventXML& ev) {
  std::string out;
  auto put = [&](const std::string& v) { out += std::to_string(v.size()) + ":" + v + "|"; };
  for (const std::string* f : {&ev.Dev, &ev.Usr, &ev.Time, &ev.Loc, &ev.Ref, &ev.Type, &ev.Src, &ev.Version}) put(*f);
  for (const Action& a : ev.Actions) {
    out += "\n action ";
    put(a.AttrCmd);
    put(a.AttrTbl);
    if (a.Dbf) {
      out += " dbf ";
      put(a.Dbf->AttrFld);
      put(a.Dbf->AttrVal);
    }
    for (const auto& [name, cols] : {std::pair{" keys ", a.Keys ? &a.Keys->Attrs : nullptr},
                                     std::pair{" flds ", a.Flds ? &a.Flds->Attrs : nullptr}}) {
      if (!cols) continue;
      out += name;
      for (const XmlAttr& c : *cols) {
        put(c.local);
        put(c.value);
      }
    }
  }
  return out;
}

std::string Outcome(const Result<EventXML>& r) { return r.ok() ? Dump(*r) : "error: " + r.error().message(); }

// Checks the agreement on one document; true when the plain reader took it.
bool ExpectAgreement(const std::string& doc, AfterRoot after) {
  const std::optional<EventXML> plain = ReadPlainEvent(doc, after);
  const Result<EventXML> expat = ReadEventWithExpat(doc, after);
  const std::string expected = Outcome(expat);
  if (plain) {
    EXPECT_EQ(Dump(*plain), expected) << "plain reader accepted: " << doc;
  }
  EXPECT_EQ(Outcome(ParseEventXML(doc, after)), expected) << doc;
  return plain.has_value();
}

const char* ModeName(AfterRoot after) { return after == AfterRoot::Refused ? "refused" : "ignored"; }

// A plain document with every kind of element the builder knows, repeated
// children, unknown elements at each depth, both quotes and white space
// wherever it may be.
const std::string kPlain =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<event dev=\"CAJA1\" usr = '5' time=\"20240307140509\" loc=\"1\" ref=\"R-1\" type=\"ALTA\" src=\"erp\" "
    "version=\"2\" extra=\"x\">\n"
    "  <action cmd=\"write\" tbl=\"clientes\" other=\"1\">\r\n"
    "    <dbf fld=\"NUMCLI\" val=\"  7\"/><keys numcli=\"7\"></keys >\n"
    "    <unknown><keys z=\"1\"/></unknown><keys numdoc='D\"1'/><dbf val=\"8\"/>\n"
    "    <flds nombre=\"Ni\xc3\xb1o > 3\" saldo=\"\"><inner a=\"1\"/></flds>\n"
    "  </action>\n"
    "  <other><action cmd=\"nested\"/></other>\n"
    "  <action cmd=\"delete\" tbl=\"kits\"><keys/></action>\n"
    "</event>\n";

TEST(PlainReader, AgreesWithExpatOnPlainAndNearPlainDocuments) {
  struct Case {
    std::string doc;
    bool plain;  // whether the plain reader takes it (in the mode given)
    AfterRoot after = AfterRoot::Refused;
  };
  std::string deep = "<event>";  // deeper than the plain reader goes
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  deep += "</event>";
  const Case cases[] = {
      {kPlain, true},
      {kPlain, true, AfterRoot::Ignored},
      {"<event/>", true},
      {" \t\r\n<event\t/>\n\n", true},
      {"<event></event >", true},
      {"<?xml version='1.0' encoding='utf-8' standalone='yes'?><event/>", true},
      {"<?xml version=\"1.0\" standalone=\"no\" ?>\n<event/>", true},
      {"<event a.b-c_d9=\"1\" dev=\"\xe2\x82\xac\xf0\x9f\x98\x80]]>'\"/>", true},
      {"<event dev=\"\x7f\"/>", true},
      {"<event dev=\"first\"/>garbage<<", true, AfterRoot::Ignored},
      {"<event/>\xff", true, AfterRoot::Ignored},
      {"<event/><event/>", true, AfterRoot::Ignored},
      // Declined: expat reads or refuses these.
      {"<event dev=\"&amp;\"/>", false},
      {"<event dev=\"&#65;\"/>", false},
      {"<event dev=\"&a;\"/>", false},
      {"<!-- c --><event/>", false},
      {"<event><!-- c --></event>", false},
      {"<event/><!-- after -->", false},
      {"<event/>\n<?pi x?>", false},
      {"<?pi x?><event/>", false},
      {"<event><![CDATA[x]]></event>", false},
      {"<!DOCTYPE event><event/>", false},
      {"<!DOCTYPE event [<!ENTITY a \"x\">]><event dev=\"&a;\"/>", false},
      {"<e:event xmlns:e=\"urn:e\" e:dev=\"A\"/>", false},
      {"<event xmlns=\"urn:e\"/>", false},
      {"<event e:dev=\"A\"/>", false},
      {"<event xml:lang=\"es\"/>", false},
      {"<event xmlfoo=\"1\"/>", false},
      {"<event dev=\"a\rb\"/>", false},
      {"<event dev=\"a\nb\"/>", false},
      {"<event dev=\"a\tb\"/>", false},
      {"<event dev=\"a\x01\"/>", false},
      {"<event dev=\"a<b\"/>", false},
      {"<event dev=\"1\" dev=\"2\"/>", false},
      {"<event dev=\"a\xff\"/>", false},
      {"<event dev=\"\xc0\xaf\"/>", false},
      {"<event dev=\"\xed\xa0\x80\"/>", false},
      {"<event dev=\"\xef\xbf\xbe\"/>", false},
      {"<event dev=\"\xe2\x82\"/>", false},
      {"<event/><event/>", false},
      {"<event/>text", false},
      {"<event>text</event>", false},
      {"<event>\xc2\xa0</event>", false},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><event/>", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><event/>", false},
      {"<?xml version=\"1.1\"?><event/>", false},
      {"<?xml encoding=\"UTF-8\" version=\"1.0\"?><event/>", false},
      {"<?xml version = \"1.0\"?><event/>", false},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><event/>", false},
      {"<?xml version=\"1.0\" standalone=\"YES\"?><event/>", false},
      {" <?xml version=\"1.0\"?><event/>", false},
      {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><event/>", false},
      {"\xef\xbb\xbf<event/>", false},
      {std::string("<\0e\0v\0e\0n\0t\0/\0>\0", 16), false},
      {"<event dev=\"1\"usr=\"2\"/>", false},
      {"<event dev=x/>", false},
      {"<event dev=\"1/>", false},
      {"<event 1a=\"x\"/>", false},
      {"<event><action></actio></event>", false},
      {"<event><action></event>", false},
      {"<event>", false},
      {"<event/", false},
      {"", false},
      {"< event/>", false},
      {"<evento dev=\"PC1\"></evento>", false},
      {deep, false},
  };
  for (const Case& c : cases) {
    for (const AfterRoot after : {AfterRoot::Refused, AfterRoot::Ignored}) {
      SCOPED_TRACE(std::string(ModeName(after)) + ": " + c.doc);
      const bool took = ExpectAgreement(c.doc, after);
      if (after == c.after) {
        EXPECT_EQ(took, c.plain);
      }
    }
  }
}

// Every prefix and a few thousand single-byte changes of a plain document:
// the plain reader is never more lenient than expat, and reads alike.
TEST(PlainReader, NeverAcceptsWhatExpatWouldNotOnCutsAndMutations) {
  for (const AfterRoot after : {AfterRoot::Refused, AfterRoot::Ignored}) {
    SCOPED_TRACE(ModeName(after));
    int took = 0;
    for (size_t n = 0; n <= kPlain.size(); ++n) took += ExpectAgreement(kPlain.substr(0, n), after);
    EXPECT_GT(took, 0);  // the whole document at least (and under Ignored, those ending past the root)

    // Half the changes use bytes that mean something to XML or to UTF-8.
    const std::string telling = "<>/&;'\"=:?! \t\r\nx_.-9#[]\x80\xbf\xc3\xef\xff";
    std::mt19937 random(20240307);
    took = 0;
    for (int k = 0; k < 4000; ++k) {
      std::string doc = kPlain;
      const size_t at = random() % doc.size();
      doc[at] = k % 2 ? telling[random() % telling.size()] : static_cast<char>(random() % 256);
      took += ExpectAgreement(doc, after);
      if (::testing::Test::HasFailure()) return;  // one document is enough to show a fault
    }
    EXPECT_GT(took, 400);  // many changes fall in values and keep the document plain
  }
}

// Documents the product writes take the plain path and read back to what
// was written.
TEST(PlainReader, TakesTheDocumentsTheWriterProduces) {
  using test::EventDoc;
  const std::vector<std::string> docs = {
      test::CustomerDoc("7", "F-1", "Cliente Ni\xc3\xb1o"),
      test::MovDoc("M-1"),
      EventDoc("MOVCXC", "FAC-1")
          .Dev("CAJA-SUCURSAL-02")
          .Usr("17")
          .Src("facturacion")
          .Write("cxc")
          .Dbf("NUMCLI+NUMDOC", "  123FAC-1")
          .Keys({{"numcli", "123"}, {"numdoc", "FAC-1"}})
          .Flds({{"importe", "1500.50"}, {"concepto", "Venta de mostrador"}, {"vacio", ""}})
          .Modid("clientes")
          .Keys({{"numcli", "123"}})
          .Flds({{"saldo", "8250.75"}})
          .Delete("kits")
          .Keys({{"numkit", "9"}})
          .Xml(),
      EventDoc("X", "").Write("t").Xml(),
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const std::optional<EventXML> plain = ReadPlainEvent(doc, AfterRoot::Refused);
    ASSERT_TRUE(plain.has_value());
    Result<std::string> again = WriteEventXML(*plain);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, doc);
    ExpectAgreement(doc, AfterRoot::Refused);
  }
}

}  // namespace
}  // namespace zurt
