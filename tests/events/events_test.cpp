/*
 * Checks the event documents exchanged with the ERP in three stages: generating them from tagged
 * records, writing them as XML and reading them back. Generation sorts a record's fields into the
 * dbf, keys and flds elements of an action, stamps time and version on the EventXML and returns
 * the written text. Writing takes the structure as it stands, and reading rebuilds it by local
 * names. Most expectations compare whole strings, because attribute order, padding and escapes are
 * part of the format. The round trip tests join writing and reading, and show that an absent
 * element stays distinct from an empty one.
 */
#include "events/events.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "events/events_generate.h"
#include "platform/system.h"
#include "support/test_env.h"

namespace zurt {
namespace {

// 7 March 2024, 14:05:09 local time.
std::time_t March7() {
  // The C calendar structure counts years from 1900 and months from zero, so 124 and 2 stand for
  // March 2024.
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  // Converting as local time makes the stamp read 20240307140509 whatever time zone the machine
  // uses.
  return LocalMakeTime(tm);
}

// A record whose fields and tags a test chooses.
struct TestRecord : TaggedRecord {
  // Each entry pairs a tag with a value. The tag holds the column name, then whether it is a key,
  // then its width in the dbf element; a tag with the name alone goes to flds and stays out of
  // dbf.
  std::vector<Field> fields;
  std::vector<Field> Fields() const override { return fields; }
};

// The <action>...</action> part of a written document.
std::string ActionText(const std::string& doc) {
  // The search runs from the first opening to the last closing tag, so several actions would come
  // back as one piece. The 9 added below is the length of the closing tag, which keeps it in the
  // result.
  const size_t begin = doc.find("<action");
  const size_t end = doc.rfind("</action>");
  if (begin == std::string::npos || end == std::string::npos) return "";
  return doc.substr(begin, end + 9 - begin);
}

// Builds a one-action event at the fixed time and returns only the action, so expectations need
// not repeat the event header. A refusal gives an empty string, with its reason in err when the
// caller passes one.
std::string GenerateOne(const TaggedRecord& record, std::string* err = nullptr) {
  EventXML ev;
  Action action;
  action.AttrCmd = "write";
  action.AttrTbl = "t";
  // The action points to the caller's record and does not own it, so the record must live until
  // generation is done.
  action.Struct = &record;
  Result<std::string> r = GenerateAt(ev, {action}, March7());
  if (err) *err = r.error().message();
  return ActionText(r.ok() ? *r : "");
}

TEST(EventGenerate, CustomerBalanceDocumentByteForByte) {
  EventXML ev;
  ev.Dev = "PC1";
  ev.Usr = "RIRUZAZE";
  ev.Loc = "1";
  ev.Ref = "123";
  ev.Type = "ACTSDOCLI";
  ev.Src = "zurt nube";
  SaldoCliente saldo;
  saldo.Numcli = "123";
  saldo.Saldo = "1500.50";
  Action action;
  action.AttrCmd = "write";
  action.AttrTbl = "clientes";
  action.Struct = &saldo;

  Result<std::string> r = GenerateAt(ev, {action}, March7());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The customer number appears twice in different forms: padded to five characters as "  123" in
  // dbf, and trimmed as "123" in keys.
  EXPECT_EQ(*r,
            "<event dev=\"PC1\" usr=\"RIRUZAZE\" time=\"20240307140509\" loc=\"1\" ref=\"123\" "
            "type=\"ACTSDOCLI\" src=\"zurt nube\" version=\"2\"><action cmd=\"write\" tbl=\"clientes\">"
            "<dbf fld=\"NUMCLI\" val=\"  123\"></dbf><keys numcli=\"123\"></keys>"
            "<flds saldo=\"1500.50\"></flds></action></event>");
  // The test set neither version nor time. Generation writes both into the event, together with
  // the actions and their filled elements, so the caller can inspect what was sent.
  EXPECT_EQ(ev.Version, "2");
  EXPECT_EQ(ev.Time, "20240307140509");
  ASSERT_EQ(ev.Actions.size(), 1u);
  EXPECT_EQ(ev.Actions[0].Dbf->AttrVal, "  123");
}

TEST(EventGenerate, TypedRecordsCarryTheirTags) {
  SaldoProveedor prov;
  prov.Numprov = "42";
  prov.Saldo = "-10.00";
  ExistenciaGlobal art;
  art.Numart = "A-1";
  art.Existencia = "7.000";
  // The number 42 gets three blanks to reach its width of five, while the balance is written
  // without padding because it has no part in dbf.
  EXPECT_EQ(GenerateOne(prov),
            "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"NUMPROV\" val=\"   42\"></dbf>"
            "<keys numprov=\"42\"></keys><flds saldo=\"-10.00\"></flds></action>");
  EXPECT_EQ(GenerateOne(art),
            "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"NUMART\" val=\"                 A-1\"></dbf>"
            "<keys numart=\"A-1\"></keys><flds existencia=\"7.000\"></flds></action>");
}

TEST(EventGenerate, FieldTableCases) {
  struct Case {
    const char* name;
    std::vector<TaggedRecord::Field> fields;
    const char* action;
  };
  // Widths are minimums and never cut a value. With two dbf columns the names join with a plus
  // sign and each value is padded before joining: "x" gets 19 blanks for width 20, and "7" gets
  // one for width 2. In the last row "ñu" is three bytes but two characters, so it needs two
  // blanks to reach four; counting bytes would add only one.
  const Case cases[] = {
      {"blanks trimmed, dbf padded to width",
       {{{"numcli", true, 5}, " 123 "}, {{"saldo"}, "\t1.5\r\n"}},
       "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"NUMCLI\" val=\"  123\"></dbf><keys numcli=\"123\"></keys>"
       "<flds saldo=\"1.5\"></flds></action>"},
      {"value longer than its width is kept whole",
       {{{"numcli", true, 5}, "1234567"}},
       "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"NUMCLI\" val=\"1234567\"></dbf><keys numcli=\"1234567\"></keys>"
       "<flds></flds></action>"},
      {"no dbf column gives an empty dbf",
       {{{"saldo"}, "1"}},
       "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"\" val=\"\"></dbf><keys></keys><flds saldo=\"1\"></flds></action>"},
      {"two dbf columns join in order",
       {{{"a", true, 20}, "x"}, {{"b", false, 2}, "7"}},
       "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"A+B\" val=\"                   x 7\"></dbf>"
       "<keys a=\"x\"></keys><flds b=\"7\"></flds></action>"},
      {"width counts characters, not bytes",
       {{{"n", false, 4}, "ñu"}},
       "<action cmd=\"write\" tbl=\"t\"><dbf fld=\"N\" val=\"  ñu\"></dbf><keys></keys><flds "
       "n=\"ñu\"></flds></action>"},
  };
  for (const Case& c : cases) {
    TestRecord record;
    record.fields = c.fields;
    EXPECT_EQ(GenerateOne(record), c.action) << c.name;
  }
}

TEST(EventGenerate, RefusesBadInputWithLoggedError) {
  test::TempDir dir;
  // The error log is looked for in a logs directory under the current one, so the test moves into
  // a temporary directory and creates it there.
  test::ScopedCwd cwd(dir.path());
  std::filesystem::create_directory(dir.path() / "logs");

  std::string err;
  EventXML ev;
  Action noRecord;
  noRecord.AttrCmd = "write";
  noRecord.AttrTbl = "clientes";
  Result<std::string> r = ev.Generate({noRecord});
  EXPECT_FALSE(r.ok());
  // A refused generation leaves the event without actions, even though one was passed in.
  EXPECT_TRUE(ev.Actions.empty());

  TestRecord badName;
  // A column name becomes an attribute name, where a blank is not allowed. The message has to name
  // the column so the faulty tag can be found.
  badName.fields = {{{"a b"}, "1"}};
  EXPECT_EQ(GenerateOne(badName, &err), "");
  EXPECT_NE(err.find("a b"), std::string::npos) << err;

  // Each failure is reported in the error log.
  std::string log;
  // Every file in the directory is read, so the test does not depend on how the log files are
  // named.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "logs")) {
    log += test::ReadFile(entry.path());
  }
  for (const char* text : {"no tiene registro", "\"a b\""}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << " not in " << log;
  }
}

TEST(EventGenerate, StampsCurrentLocalTime) {
  // The clock is read before and after, and the stamp must lie between the two. Comparing text
  // works because the stamps are 14 digits with the year first, so alphabetical order is time
  // order.
  const std::string before = EventTime(std::time(nullptr));
  SaldoCliente saldo;
  saldo.Numcli = "1";
  EventXML ev;
  Action action;
  action.Struct = &saldo;
  Result<std::string> r = ev.Generate({action});
  const std::string after = EventTime(std::time(nullptr));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(ev.Time.size(), 14u);
  EXPECT_LE(before, ev.Time);
  EXPECT_LE(ev.Time, after);
  EXPECT_NE(r->find("time=\"" + ev.Time + "\""), std::string::npos);
}

// Covers the two shapes an action can take: one with all three elements, and one with empty keys
// and nothing else. The members are filled in a different order from the one in which they are
// written.
EventXML SampleEvent() {
  EventXML ev;
  ev.Dev = "PC1";
  ev.Time = "20240307140509";
  ev.Type = "MOVCXC";
  ev.Version = "2";
  Action a;
  a.AttrCmd = "modid";
  a.AttrTbl = "cxc";
  a.Flds = Flds{{{"importe", "10"}}};
  a.Keys = Keys{{{"numcli", "5"}, {"numdoc", "A1"}}};
  a.Dbf = Dbf{"NUMCLI", "    5"};
  ev.Actions.push_back(a);
  Action b;
  b.AttrCmd = "delete";
  b.AttrTbl = "kits";
  // Present but empty, which is written as an empty keys element. The dbf and flds of this action
  // stay unset and are left out of the document.
  b.Keys = Keys{};
  ev.Actions.push_back(b);
  return ev;
}

TEST(EventWrite, FixedLayout) {
  Result<std::string> doc = WriteEventXML(SampleEvent());
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // The order is dbf, keys, flds, regardless of how the action was filled, and unset event
  // attributes are written empty.
  EXPECT_EQ(*doc,
            "<event dev=\"PC1\" usr=\"\" time=\"20240307140509\" loc=\"\" ref=\"\" type=\"MOVCXC\" src=\"\" "
            "version=\"2\"><action cmd=\"modid\" tbl=\"cxc\"><dbf fld=\"NUMCLI\" val=\"    5\"></dbf>"
            "<keys numcli=\"5\" numdoc=\"A1\"></keys><flds importe=\"10\"></flds></action>"
            "<action cmd=\"delete\" tbl=\"kits\"><keys></keys></action></event>");

  // Writing fills in nothing by itself: without generation, version and time stay empty too.
  Result<std::string> empty = WriteEventXML(EventXML{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "<event dev=\"\" usr=\"\" time=\"\" loc=\"\" ref=\"\" type=\"\" src=\"\" version=\"\"></event>");
}

TEST(EventWrite, EscapesValues) {
  struct Case {
    const char* name;
    std::string value;
    std::string written;
  };
  // Tabs and line ends become character references because an XML reader turns raw ones in
  // attributes into spaces. Invalid UTF-8 is replaced byte by byte, so the cut sequence E2 82
  // gives two marks. U+FFFE and U+FFFF are well-formed UTF-8 that XML forbids, and give one mark
  // for each character. The length 5 keeps the zero byte inside the string, and the split literals
  // stop the letter b from being taken as another hex digit.
  const Case cases[] = {
      {"markup", "a\"b&c<d>e'f", "a&#34;b&amp;c&lt;d&gt;e&#39;f"},
      {"white space", "a\tb\nc\rd e", "a&#x9;b&#xA;c&#xD;d e"},
      {"valid multi-byte kept", "ñ€😀\x7f", "ñ€😀\x7f"},
      {"invalid bytes, one U+FFFD each",
       "a\xff\xfe"
       "b\xc3",
       "a\uFFFD\uFFFDb\uFFFD"},
      {"truncated sequence", "\xe2\x82z", "\uFFFD\uFFFDz"},
      {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"characters XML forbids", std::string("a\0b\x01\x1f", 5) + "\xef\xbf\xbe\xef\xbf\xbf",
       "a\uFFFDb\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  // The same value goes through an event attribute, a column value and the dbf field name, so all
  // three must use the same escaping.
  for (const Case& c : cases) {
    EventXML ev;
    ev.Usr = c.value;
    Action a;
    a.Flds = Flds{{{"x", c.value}}};
    a.Dbf = Dbf{c.value, ""};
    ev.Actions.push_back(a);
    Result<std::string> doc = WriteEventXML(ev);
    ASSERT_TRUE(doc.ok()) << c.name;
    EXPECT_NE(doc->find("usr=\"" + c.written + "\""), std::string::npos) << c.name << ": " << *doc;
    EXPECT_NE(doc->find("<flds x=\"" + c.written + "\">"), std::string::npos) << c.name << ": " << *doc;
    EXPECT_NE(doc->find("fld=\"" + c.written + "\""), std::string::npos) << c.name << ": " << *doc;
    // Whatever went in, what comes out reads back.
    EXPECT_TRUE(ParseEventXML(*doc).ok()) << c.name;
  }
}

TEST(EventWrite, RefusesColumnNamesThatWouldBreakTheDocument) {
  // Values can be escaped but names cannot, so a bad name has to fail the write. The prefix in p:x
  // is bound to nothing, and xmlns would be read as a namespace declaration instead of a column.
  for (const char* name : {"", "a b", "1a", "a\"=", "p:x", "xmlns", "a\xff"}) {
    EventXML ev;
    Action a;
    a.Keys = Keys{{{name, "1"}}};
    ev.Actions.push_back(a);
    EXPECT_FALSE(WriteEventXML(ev).ok()) << name;
  }
  EventXML dup;
  Action a;
  // XML does not allow the same attribute twice on an element, so the write must fail even though
  // each name is valid alone.
  a.Flds = Flds{{{"x", "1"}, {"x", "2"}}};
  dup.Actions.push_back(a);
  EXPECT_FALSE(WriteEventXML(dup).ok());
}

TEST(EventRead, ReadsByLocalNameAndIgnoresTheRest) {
  // The document mixes what must be read with what must be skipped: prefixed names, extra
  // attributes, loose text, and known elements placed under unknown parents. The keys inside the
  // unknown element would add a column z if position were ignored.
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- from the ERP --><?pi x?>\n"
      "<e:event xmlns:e=\"urn:e\" xmlns:c=\"urn:c\" dev=\"PC1\" e:usr=\"7\" time=\"20240307140509\" extra=\"x\" "
      "type=\"MOVCXC\" version=\"2\">text"
      "<action cmd=\"write\" tbl=\"cxc\" other=\"1\">"
      "<dbf fld=\"A\" val=\"1\" x=\"y\"/><keys c:numcli=\"5\" numdoc=\"D&amp;1\"><inner a=\"1\"/></keys>"
      "<unknown><keys z=\"1\"/></unknown>"
      "<keys numalm=\"2\"/><dbf val=\"2\"/></action>"
      "<other><action cmd=\"nested\"/></other>"
      "<action cmd=\"delete\" tbl=\"kits\"><keys/></action>"
      "</e:event>";
  Result<EventXML> r = ParseEventXML(doc);
  ASSERT_TRUE(r.ok()) << r.error().message();
  const EventXML& ev = *r;
  EXPECT_EQ(ev.Dev, "PC1");
  EXPECT_EQ(ev.Usr, "7");
  EXPECT_EQ(ev.Time, "20240307140509");
  EXPECT_EQ(ev.Loc, "");
  EXPECT_EQ(ev.Type, "MOVCXC");
  EXPECT_EQ(ev.Version, "2");
  // The action inside the other element is not counted, since only direct children of the root are
  // actions.
  ASSERT_EQ(ev.Actions.size(), 2u);

  const Action& a = ev.Actions[0];
  EXPECT_EQ(a.AttrCmd, "write");
  EXPECT_EQ(a.AttrTbl, "cxc");
  ASSERT_TRUE(a.Dbf && a.Keys);
  EXPECT_EQ(a.Dbf->AttrFld, "A");  // the repeated dbf had no fld
  // Repeated dbf elements merge by attribute: the second brings only val, so it replaces "1" and
  // leaves the earlier field name alone.
  EXPECT_EQ(a.Dbf->AttrVal, "2");
  ASSERT_EQ(a.Keys->Attrs.size(), 3u);  // repeated keys append
  EXPECT_EQ(a.Keys->Attrs[0].local, "numcli");
  EXPECT_EQ(a.Keys->Attrs[0].value, "5");
  EXPECT_EQ(a.Keys->Attrs[1].local, "numdoc");
  EXPECT_EQ(a.Keys->Attrs[1].value, "D&1");
  EXPECT_EQ(a.Keys->Attrs[2].local, "numalm");
  // An element that does not occur stays unset, unlike the empty keys of the second action below.
  EXPECT_FALSE(a.Flds);

  const Action& b = ev.Actions[1];
  EXPECT_EQ(b.AttrCmd, "delete");
  ASSERT_TRUE(b.Keys);
  EXPECT_TRUE(b.Keys->Attrs.empty());
  EXPECT_FALSE(b.Dbf);
  EXPECT_FALSE(b.Flds);
}

TEST(EventRead, StopsAtTheEndOfTheRoot) {
  // These tails are malformed, a second root, undecodable bytes and a stray closing tag. With the
  // default handling of what follows the root, none may cause an error or change what was read.
  for (const std::string tail : {"garbage<<", "<event dev=\"second\"/>", "\xff\xfe<!ENTITY x \"y\">", "</event>"}) {
    Result<EventXML> r = ParseEventXML("<event dev=\"first\"></event>" + tail);
    ASSERT_TRUE(r.ok()) << tail << ": " << r.error().message();
    EXPECT_EQ(r->Dev, "first");
  }
}

TEST(EventRead, RefusesWithAReason) {
  struct Case {
    std::string doc;
    const char* reason;  // part of the message
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><event dev=\"\xf1\"/>", "ISO-8859-1"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><event/>", "iso-8859-1"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><event/>", "UTF-16"},
      {std::string("\xff\xfe<\0e\0v\0e\0n\0t\0/\0>\0", 18), "UTF-8"},
      {std::string("<\0e\0v\0e\0n\0t\0/\0>\0", 16), "UTF-8"},
      {"<!DOCTYPE event [<!ENTITY a \"x\">]><event dev=\"&a;\"/>", "entidad \"a\""},
      {"<!DOCTYPE event [<!ENTITY a \"&b;&b;\"><!ENTITY b \"bb\">]><event dev=\"&a;\"/>", "entidad"},
      {"<!DOCTYPE event [<!ENTITY % p \"x\">]><event/>", "entidad \"p\""},
      {"<!DOCTYPE event SYSTEM \"event.dtd\"><event dev=\"&a;\"/>", "DTD"},
      {"<event dev=\"&a;\"/>", "undefined entity"},
      {"<event dev=\"a\xff\"/>", "UTF-8 no válido, byte 0xFF"},
      {"<event>\n<x>\xed\xa0\x80</x></event>", "línea 2, columna 4): UTF-8 no válido"},
      {"<event dev=\"\xc0\xaf\"/>", "UTF-8 no válido"},
      {"<event><action></event>", "mismatched tag"},
      {"<event dev=x/>", "línea 1"},
      {"<event>", "no element found"},
      {"", "no element found"},
      {"<evento dev=\"PC1\"></evento>", "<evento>"},
  };
  for (const Case& c : cases) {
    Result<EventXML> r = ParseEventXML(c.doc);
    ASSERT_FALSE(r.ok()) << c.doc;
    // Only a part of the message is compared, so the surrounding wording can change without
    // breaking the test.
    EXPECT_NE(r.error().message().find(c.reason), std::string::npos) << c.doc << " -> " << r.error().message();
  }
}

// A thread reuses its parser: nothing of one document (a refusal, a stop
// at the root, prefixes it bound, a size past what a kept parser holds)
// may show in the next. Each document read after all the others reads as
// it does on a thread of its own.
TEST(EventRead, ADocumentReadsTheSameWhateverWasReadBefore) {
  const std::string big = "<event dev=\"" + std::string(100 * 1024, 'x') + "\"/>";
  // Refusals and good documents alternate, so leftovers of a failed read would show up in the next
  // one. The prefix e is bound in the first document and unbound in the fourth, which would pass
  // wrongly if the binding survived.
  const std::vector<std::string> docs = {
      "<e:event xmlns:e=\"urn:e\" e:dev=\"A\"><action cmd=\"write\" tbl=\"t\"><flds e:c=\"1\"/></action></e:event>",
      "<!DOCTYPE event [<!ENTITY a \"x\">]><event dev=\"&a;\"/>",
      "<event dev=\"first\"></event><event dev=\"second\"/>",
      "<e:event dev=\"unbound prefix\"/>",
      "<event dev=\"a\xff\"/>",
      "<event>",
      big,
      "<event dev=\"B\" time=\"20240307140509\"><action cmd=\"delete\" tbl=\"kits\"><keys k=\"1\"/></action></event>",
  };
  // Flattens a result into one string, with the error text for a refusal, so that outcomes of
  // either kind can be compared directly.
  auto summary = [](const std::string& doc, AfterRoot after) {
    Result<EventXML> r = ParseEventXML(doc, after);
    if (!r.ok()) return "error: " + r.error().message();
    std::string out = r->Dev + "|" + r->Time;
    for (const Action& a : r->Actions) {
      out += "|" + a.AttrCmd + ":" + a.AttrTbl;
      // An element that is absent gives a null pointer here and is skipped below.
      for (const auto* cols : {a.Keys ? &a.Keys->Attrs : nullptr, a.Flds ? &a.Flds->Attrs : nullptr}) {
        if (cols) {
          for (const XmlAttr& c : *cols) out += "," + c.local + "=" + c.value;
        }
      }
    }
    return out;
  };
  // Both modes run in turn on this thread, so a parser kept from the first also serves the second.
  for (const AfterRoot after : {AfterRoot::Ignored, AfterRoot::Refused}) {
    std::vector<std::string> alone;
    for (const std::string& doc : docs) {
      // A new thread has no parser from earlier documents, which makes its result the reference.
      // It is joined at once, so the vector is never touched by two threads.
      std::thread([&] { alone.push_back(summary(doc, after)); }).join();
    }
    // The second pass makes the first document follow the last and reads each one again after all
    // the others.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(summary(docs[i], after), alone[i]) << docs[i].substr(0, 80);
    }
  }
}

TEST(EventRead, AcceptsUtf8MarkAndCharacterReferences) {
  // The three leading bytes are the UTF-8 byte order mark. References work in decimal and in hex,
  // and the tab and line feed they stand for must arrive as those characters, not as spaces.
  Result<EventXML> r = ParseEventXML("\xef\xbb\xbf<event dev=\"a&#9;b&#xA;&#34;&lt;\xc3\xb1\"/>");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Dev, "a\tb\n\"<ñ");
}

TEST(EventRoundTrip, WriteReadWriteKeepsEverythingAndMissingStaysMissing) {
  EventXML ev = SampleEvent();
  // Holds the characters that escaping must carry through: tab, quotes, markup and a carriage
  // return with its line feed, which an XML reader would otherwise fold into one.
  ev.Src = "tab\there \"q\" & <x> 'a'\r\nline";
  ev.Actions[0].Flds->Attrs.push_back({"nota", "  two  spaces\n"});
  Action bare;
  bare.AttrCmd = "write";
  bare.AttrTbl = "arts";
  // An action without any element, next to the second sample action whose keys are present but
  // empty. The two must still differ after reading.
  ev.Actions.push_back(bare);

  Result<std::string> first = WriteEventXML(ev);
  ASSERT_TRUE(first.ok());
  Result<EventXML> read = ParseEventXML(*first);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->Src, ev.Src);
  ASSERT_EQ(read->Actions.size(), 3u);
  EXPECT_EQ(read->Actions[0].Flds->Attrs[1].value, "  two  spaces\n");
  EXPECT_FALSE(read->Actions[1].Dbf);
  EXPECT_FALSE(read->Actions[1].Flds);
  ASSERT_TRUE(read->Actions[1].Keys);
  EXPECT_FALSE(read->Actions[2].Dbf || read->Actions[2].Keys || read->Actions[2].Flds);

  Result<std::string> second = WriteEventXML(*read);
  ASSERT_TRUE(second.ok());
  // Equal text after a second write shows that reading lost nothing the writer puts out.
  EXPECT_EQ(*second, *first);

  // A document from outside, with self-closing and missing elements, keeps
  // its shape: only the elements it had come back.
  const std::string foreign =
      "<event type=\"X\"><action cmd=\"write\" tbl=\"a\"><flds b=\"1\"/></action><action/></event>";
  Result<EventXML> parsed = ParseEventXML(foreign);
  ASSERT_TRUE(parsed.ok());
  Result<std::string> rewritten = WriteEventXML(*parsed);
  ASSERT_TRUE(rewritten.ok());
  // Only elements keep their presence. The absent attributes of the event and of the bare action
  // come back as empty ones, and self-closing tags are written as pairs.
  EXPECT_EQ(*rewritten,
            "<event dev=\"\" usr=\"\" time=\"\" loc=\"\" ref=\"\" type=\"X\" src=\"\" version=\"\">"
            "<action cmd=\"write\" tbl=\"a\"><flds b=\"1\"></flds></action>"
            "<action cmd=\"\" tbl=\"\"></action></event>");
}

}  // namespace
}  // namespace zurt
