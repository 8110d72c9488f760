// Event intake and location status through the real zurtsync-http, with one
// location started against a zurtsync-cloud and the test MariaDB.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "events/event_form.h"
#include "store/mysql.h"
#include "dbschema/system_tables.h"
#include "routes/http_worker.h"

namespace zurt::test {
namespace {

// A well-formed upsert event: <dbf>, <keys> and <flds> all filled. The accents and the escaped
// &amp;, &lt; and &gt; are there so that a store which re-encodes or re-serializes the XML no
// longer gives back the same bytes. Tests also replace the 14 digits of its time in place, so that
// value must stay unique in the text.
const std::string kEvent =
    "<event dev=\"PC1\" usr=\"JOSÉ\" time=\"20240307140509\" loc=\"1\" ref=\"Ñandú &amp; cía &lt;1&gt;\" "
    "type=\"MOVCXC\" "
    "src=\"\" version=\"2\"><action cmd=\"write\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"  123\"></dbf>"
    "<keys numcli=\"123\"></keys><flds nombre=\"Peña &amp; Hijos\"></flds></action></event>";

// Each test runs against a worker of its own with one location, posts over HTTP and then looks
// into the location's database directly. Members are destroyed in reverse order, so worker_,
// declared last, goes first, while the folder and the branches it was configured with still exist.
class EventIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::make_unique<HttpWorker>(Branches::Config(json::array({branches_.Cia(0, dbf_.path())})));
  }

  // The Result is empty when no HTTP answer came back, so callers assert it before they read the
  // status. The body goes out as application/xml, and the key travels only in the headers given.
  httplib::Result Post(const std::string& body, const httplib::Headers& headers) {
    return worker_->Client()->Post("/tolvane/v1/events", headers, body, "application/xml");
  }
  // The underscore is part of the name: the same key under X-ApiKey is answered as an unknown
  // location.
  httplib::Headers Key() const { return {{"X_ApiKey", branches_[0].apikey}}; }
  // Opens the location's database beside the worker, so a check sees what was really stored and
  // not what the worker says of it.
  std::shared_ptr<DB> Db() const { return Branches::OpenLocationDB(branches_[0].Name()); }

  TempDir dbf_{"zurt-dbf"};
  Branches branches_;
  std::unique_ptr<HttpWorker> worker_;
};

TEST_F(EventIntake, StoresTheBytesAsPostedAndRefusesWhatIsNotAnEventOrHasNoKey) {
  auto stored = Post(kEvent, {{"x_apikey", branches_[0].apikey}});  // the name in any letter case
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 201) << stored->body;
  json answer = json::parse(stored->body);
  // The id must be a JSON number, not a number in quotes, since the next check and the query read
  // it as int64_t.
  ASSERT_TRUE(answer["id"].is_number_integer());
  // Compared as text, not as parsed JSON, which also fixes the order of the members and the
  // absence of spaces: {"id":1,"msg":"Evento Insertado"} for id 1.
  EXPECT_EQ(stored->body, "{\"id\":" + std::to_string(answer["id"].get<int64_t>()) + ",\"msg\":\"Evento Insertado\"}");
  EXPECT_EQ(stored->get_header_value("Content-Type"), "application/json; charset=utf-8");
  auto rows = Db()->Query("SELECT xml, processed, sent FROM eventosv2 WHERE id = ?",
                          {std::to_string(answer["id"].get<int64_t>())});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  // Byte equality with the posted text: entities still escaped, the two leading spaces of val
  // kept, accents unchanged.
  EXPECT_EQ(*(*rows)[0][0], kEvent);
  EXPECT_EQ(*(*rows)[0][1], "0");
  EXPECT_EQ(*(*rows)[0][2], "0");

  struct Refusal {
    std::string name;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string msg;
  };
  // Cases that carry this valid key can fail only by their body; the first three fail by the key
  // while their body is good.
  const httplib::Headers key = Key();
  // Notes on the less obvious bodies: \xE9 is é in ISO-8859-1 but, followed by a quote, is no
  // valid UTF-8, and it is refused with or without the declaration. The entities expand to only 10
  // * 7 * 7 = 490 characters, so the refusal does not depend on a huge result. The last body is
  // 67108865 bytes, one over 64 MiB, and gets 413 instead of 400.
  const std::vector<Refusal> refusals = {
      {"no key header", {}, kEvent, 400, "Ubicacion no existe"},
      {"X-ApiKey with a hyphen", {{"X-ApiKey", branches_[0].apikey}}, kEvent, 400, "Ubicacion no existe"},
      {"unknown key", {{"X_ApiKey", "otra"}}, kEvent, 400, "Ubicacion no existe"},
      {"not well-formed", key, "<event><action></event>", 400, "Estructora de XML incorrecta"},
      {"empty body", key, "", 400, "Estructora de XML incorrecta"},
      {"another root", key, "<evento dev=\"x\"></evento>", 400, "Estructora de XML incorrecta"},
      {"declared ISO-8859-1", key, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><event usr=\"Jos\xE9\"></event>",
       400, "Estructora de XML incorrecta"},
      {"entity expansion", key,
       "<?xml version=\"1.0\"?><!DOCTYPE event [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;\">]><event usr=\"&c;\"></event>",
       400, "Estructora de XML incorrecta"},
      {"invalid UTF-8", key, "<event usr=\"Jos\xE9\"></event>", 400, "Estructora de XML incorrecta"},
      {"over the size limit", key, std::string((64u << 20) + 1, 'x'), 413,
       "El cuerpo de la peticion excede el limite de 64 MiB"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    auto r = Post(c.body, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    json body = json::parse(r->body);
    EXPECT_EQ(body["msg"], c.msg);
    // Only the XML refusals must explain themselves further, in a non-empty "error" beside the
    // fixed "msg".
    if (c.msg == "Estructora de XML incorrecta") {
      EXPECT_FALSE(body.value("error", "").empty());
    }
  }

  // Nothing refused was stored, and the worker still serves.
  auto count = Db()->Query("SELECT COUNT(*) FROM eventosv2");
  // The single row is the event stored at the start of the test; any refused body that slipped
  // through would raise the count.
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0][0], "1");
  auto again = Post(kEvent, Key());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201);
}

// Every form the engine can never apply or send is refused before it is
// stored: queued, it would stop the location's flow to the cloud. What only
// the mirror can tell (a table it lacks) is still queued.
TEST_F(EventIntake, EveryFormTheEngineRefusesIsRefusedAndNothingIsStored) {
  // Wraps actions in a valid header, so a case fails only for what it changes. An empty time gives
  // time="" and not a missing attribute.
  auto doc = [](const std::string& actions, const std::string& time = "20240307140509") {
    return "<event dev=\"PC1\" usr=\"1\" time=\"" + time + "\" loc=\"1\" ref=\"R\" type=\"X\" src=\"\" version=\"2\">" +
           actions + "</event>";
  };
  // Arguments are pasted in without escaping, so they must already be valid inside an XML
  // attribute or element.
  auto act = [](const std::string& cmd, const std::string& tbl, const std::string& inner) {
    return "<action cmd=\"" + cmd + "\" tbl=\"" + tbl + "\">" + inner + "</action>";
  };
  // With <dbf> a write is an upsert, which needs both <keys> and <flds>; without it the write is
  // an insert, which takes <flds> and no <keys>. The cases below combine these three pieces to
  // break one rule at a time.
  const std::string dbf = "<dbf fld=\"NUMCLI\" val=\"  123\"></dbf>";
  const std::string keys = "<keys numcli=\"123\"></keys>";
  const std::string flds = "<flds nombre=\"Ana\"></flds>";
  std::string wide = "<flds";
  // c0 to c65535 are 65536 different names, so the repeated-column rule cannot trip and only the
  // number of values, one more than 16 bits can count, is at fault.
  for (int i = 0; i < 65536; ++i) wide += " c" + std::to_string(i) + "=\"\"";
  wide += "></flds>";
  // Past the handful of columns compared pairwise: the first repeat is named.
  std::string long40 = "<flds";
  // c0 to c39 are all different. C7 and then C3 repeat two of them in another letter case, and the
  // answer must name C7: the first repeat in document order, spelled as it came, although c3
  // stands before c7.
  for (int i = 0; i < 40; ++i) long40 += " c" + std::to_string(i) + "=\"\"";
  long40 += " C7=\"\" C3=\"\"></flds>";

  // Matching a part of the message leaves the rest of its wording free; cases that expect just "no
  // es valido" don't check the quoted name.
  struct Case {
    std::string name, body, msg;  // msg: a part of the answer's "msg"
  };
  // In "queue, second action" the first action is good, yet the whole event is refused and the
  // answer counts actions from 1. In "column twice" the upsert's fields name the column that <dbf>
  // and <keys> already carry; letter case never makes two columns different, and the message
  // quotes the later spelling.
  const std::vector<Case> cases = {
      {"quoted table", doc(act("write", "`eventosv2`", dbf + keys + flds)),
       "nombre de tabla '`eventosv2`' no es valido"},
      {"trailing space", doc(act("write", "eventosv2 ", dbf + keys + flds)),
       "nombre de tabla 'eventosv2 ' no es valido"},
      {"qualified", doc(act("delete", "DB.eventosv2", keys)), "nombre de tabla 'DB.eventosv2' no es valido"},
      {"another schema", doc(act("delete", "mysql.user", keys)), "no es valido"},
      {"a path", doc(act("write", "../../etc/passwd", flds)), "no es valido"},
      {"empty table", doc(act("write", "", flds)), "nombre de tabla '' no es valido"},
      {"65 characters", doc(act("write", std::string(65, 't'), flds)), "no es valido"},
      {"queue, second action", doc(act("write", "clientes", dbf + keys + flds) + act("delete", "EVENTOSV2", keys)),
       "accion 2 ('delete' sobre 'EVENTOSV2'): " + SystemTableRefused("EVENTOSV2")},
      {"a later own table", doc(act("delete", "Eventos_Futura", keys)), SystemTableRefused("Eventos_Futura")},
      {"column name", doc(act("write", "clientes", "<flds nom.bre=\"x\"></flds>")), "columna 'nom.bre' no es valido"},
      {"command drop", doc(act("drop", "clientes", keys)), "El tipo de comando 'drop' No esta comtemplado"},
      {"empty command", doc(act("", "clientes", keys)), "El tipo de comando '' No esta comtemplado"},
      {"command in capitals", doc(act("Write", "clientes", flds)), "El tipo de comando 'Write' No esta comtemplado"},
      {"time -1", doc(act("write", "clientes", flds), "-1"), "hora de evento invalida: \"-1\""},
      {"no time", doc(act("write", "clientes", flds), ""), "hora de evento invalida"},
      {"30 February", doc(act("write", "clientes", flds), "20240230120000"), "hora de evento invalida"},
      {"upsert without keys", doc(act("write", "clientes", dbf + flds)), "necesita columnas en <keys>"},
      {"upsert without fields", doc(act("write", "clientes", dbf + keys)), "necesita columnas en <flds>"},
      {"insert with keys", doc(act("write", "clientes", keys + flds)), "no admite columnas en <keys>"},
      {"insert without fields", doc(act("write", "clientes", "")), "necesita columnas en <flds>"},
      {"cia with keys", doc(act("write", "cia", keys + flds)), "no admite columnas en <keys>"},
      {"modid without keys", doc(act("modid", "clientes", flds)), "necesita columnas en <keys>"},
      {"modid without fields", doc(act("modid", "clientes", keys)), "necesita columnas en <flds>"},
      {"delete without keys", doc(act("delete", "clientes", "")), "necesita columnas en <keys>"},
      {"delete with fields", doc(act("delete", "clientes", keys + flds)), "no admite columnas en <flds>"},
      {"column twice", doc(act("write", "clientes", dbf + keys + "<flds NUMCLI=\"9\"></flds>")),
       "la columna 'NUMCLI' se asigna dos veces"},
      {"column twice in a long list", doc(act("write", "clientes", long40)), "la columna 'C7' se asigna dos veces"},
      // Two spellings of one column: the mirror's schema knows one of them.
      {"modid, field in two letter cases",
       doc(act("modid", "clientes", keys + "<flds telefono=\"1\" TELEFONO=\"2\"></flds>")),
       "la columna 'TELEFONO' se asigna dos veces"},
      {"delete, key twice", doc(act("delete", "clientes", "<keys numcli=\"1\" NumCli=\"2\"></keys>")),
       "la columna 'NumCli' se asigna dos veces"},
      {"cia, field twice", doc(act("write", "cia", "<flds nombre=\"a\"></flds><flds Nombre=\"b\"></flds>")),
       "la columna 'Nombre' se asigna dos veces"},
      {"too many values", doc(act("write", "clientes", wide)), "lleva 65536 valores"},
      {"two root elements", doc(act("write", "clientes", flds)) + doc(act("delete", "eventosv2", keys)),
       "Estructora de XML incorrecta"},
      {"text after the root", doc(act("write", "clientes", flds)) + "x", "Estructora de XML incorrecta"},
  };
  // A copy that can grow: the cases computed below are appended to the fixed ones and run through
  // the same loop.
  std::vector<Case> all = cases;
  // Each header attribute the cloud keeps: 255 bytes pass, one more does not.
  for (const char* attr : {"type", "ref", "src", "dev", "usr", "loc", "version"}) {
    const std::string action = act("write", "clientes", flds);
    std::string big = doc(action);
    // Finds the first character of the attribute's value: the length of the name plus 3 for the
    // leading space, the equals sign and the quote. For ref that is 3 + 3 = 6, the length of '
    // ref="'. The first match is the header's, since <event> comes before the actions.
    const size_t at = big.find(std::string(" ") + attr + "=\"") + std::strlen(attr) + 3;
    // Replaces the value up to its closing quote with 256 bytes. For src, whose value is empty,
    // the replaced length is 0 and the text is simply inserted.
    big.replace(at, big.find('"', at) - at, std::string(kMaxHeaderBytes + 1, 'x'));
    all.push_back({std::string("header ") + attr + " too long", big,
                   std::string("el atributo '") + attr + "' del evento tiene 256 bytes; se admiten 255"});
  }
  {
    std::string huge = doc(act("write", "clientes", flds));
    // The 7 characters of ref="R" give way to a value of 100 * 1024 = 102400 bytes, the number the
    // message must report.
    huge.replace(huge.find("ref=\"R\""), 7, "ref=\"" + std::string(100 << 10, 'r') + "\"");
    all.push_back({"100 KB ref", huge, "el atributo 'ref' del evento tiene 102400 bytes"});
  }
  // Each of the system's own tables, in three spellings, under each command.
  const std::string commands[][2] = {{"write", flds}, {"modid", keys + flds}, {"delete", keys}};
  // Each table yields three cases, one per spelling, so a comparison that minds letter case would
  // let some of them through to the queue's own tables.
  for (size_t t = 0; t < kSystemTables.size(); ++t) {
    std::string lower(kSystemTables[t]), upper, capitalized;
    for (size_t i = 0; i < lower.size(); ++i) {
      // The cast is needed because std::toupper is undefined for negative char values.
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i])));
      // A letter is raised at the start and after each underscore, as in "ab_cd" to "Ab_Cd".
      // upper.back() is the same letter, already raised by the line before, so the two lines must
      // keep this order.
      capitalized += i == 0 || lower[i - 1] == '_' ? upper.back() : lower[i];
    }
    const std::string spellings[] = {lower, upper, capitalized};
    for (size_t s = 0; s < 3; ++s) {
      // The sum shifts the pairing from table to table: the first gets write, modid, delete for
      // its lower, upper and capitalized names, the second modid, delete, write. Each inner part
      // is valid for its command, so only the table name can cause the refusal.
      const auto& [cmd, inner] = commands[(t + s) % 3];
      all.push_back({"own table " + spellings[s] + " by " + cmd, doc(act(cmd, spellings[s], inner)),
                     SystemTableRefused(spellings[s])});
    }
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    auto r = Post(c.body, Key());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // An answer without "msg" gives an empty string, which then fails the search below instead of
    // throwing.
    const std::string msg = json::parse(r->body).value("msg", "");
    EXPECT_NE(msg.find(c.msg), std::string::npos) << msg;
  }
  // Counted once after all cases, before the accepted events below add rows.
  auto count = Db()->Query("SELECT COUNT(*) FROM eventosv2");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0][0], "0");

  // Accepted: what only the mirror can refuse, a comment after the root, and
  // names that only look like the queue's.
  for (const std::string& body :
       {doc(act("write", "tabla_que_falta", flds)), doc(act("write", "cfdi0324", flds)) + "<!-- fin -->\r\n",
        doc(act("modid", "eventosv2_copia", keys + flds)),
        doc(act("modid", "clientes", keys + "<flds numcli=\"124\"></flds>")), [&] {
          // A ref of exactly kMaxHeaderBytes, the longest that passes; the "header ref too long"
          // case above has one byte more.
          std::string longest = doc(act("write", "clientes", flds));
          longest.replace(longest.find("ref=\"R\""), 7, "ref=\"" + std::string(kMaxHeaderBytes, 'r') + "\"");
          return longest;
        }()}) {
    // The modid among these names numcli both as key (123) and as field (124): it changes the key
    // column itself, so the same name may stand once in each part, unlike in an upsert.
    auto r = Post(body, Key());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 201) << body << "\n" << r->body;
  }
}

// Any valid UTF-8 is stored as posted, four-byte characters included.
TEST_F(EventIntake, AnEmojiDocumentIsStoredAndReadBackByteForByte) {
  // Characters such as \xF0\x9F\x98\x80 take four bytes in UTF-8, which MySQL's three-byte utf8
  // character set cannot hold; they stand both in the header and in a field value.
  const std::string doc =
      "<event dev=\"PC1\" usr=\"1\" time=\"20240307140509\" loc=\"1\" ref=\"\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E\" "
      "type=\"X\" src=\"\" version=\"2\"><action cmd=\"write\" tbl=\"clientes\"><flds nombre=\"Ana \xF0\x9F\x8D\x95\">"
      "</flds></action></event>";
  auto r = Post(doc, Key());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 201) << r->body;
  auto rows = Db()->Query("SELECT xml FROM eventosv2 WHERE id = ?",
                          {std::to_string(json::parse(r->body)["id"].get<int64_t>())});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  // The column's character set and the connection's must both carry four-byte characters for this
  // to hold: a loss in either direction changes the bytes.
  EXPECT_EQ(*(*rows)[0][0], doc);
}

// A client that repeats bad requests as fast as it can writes a bounded
// number of error-log lines: ten a minute for each reason, then, once the
// minute is over, one line that counts the rest. The limit's minute is the
// worker's own clock, so the test waits for it.
TEST_F(EventIntake, AFloodOfBadRequestsWritesABoundedNumberOfLogLines) {
  // Counts detail lines over the whole log; the caller subtracts the count taken before the flood.
  auto refusedLines = [&] {
    const std::string logs = worker_->Logs();
    int n = 0;
    for (size_t at = logs.find("evento rechazado desde"); at != std::string::npos;
         at = logs.find("evento rechazado desde", at + 1))
      ++n;
    return n;
  };
  // The requests that the summary lines of each reason count.
  auto summarized = [&] {
    // Group 1 is the number of requests held back and group 2 the reason. The line end is part of
    // the pattern, so a summary still being written is not counted with a cut line.
    static const std::regex summary(R"((\d+) solicitudes mas rechazadas por (.+) desde 127\.0\.0\.1\r?\n)");
    // The iterator points into this string, so it needs a local copy that outlives the loop.
    // Counts are added up per reason because a run over more than one minute can leave several
    // summaries for it.
    const std::string logs = worker_->Logs();
    std::map<std::string, int> held;
    for (std::sregex_iterator it(logs.begin(), logs.end(), summary), end; it != end; ++it)
      held[(*it)[2]] += std::stoi((*it)[1]);
    return held;
  };
  const int before = refusedLines();
  auto client = worker_->Client();
  constexpr int kRequests = 10000;
  for (int i = 0; i < kRequests; ++i) {
    // Two reasons, each with details that differ from request to request.
    const std::string body = i % 2 ? "<event><action " + std::to_string(i) + "></event>"
                                   : "<event time=\"" + std::to_string(i) + "\"></event>";
    // Odd requests are not well-formed; even ones are, but their time has at most four digits and
    // never the 14 of a real one. That gives exactly 5000 of each reason, while the changing
    // number would defeat a limit keyed on the full message.
    auto r = client->Post("/tolvane/v1/events", Key(), body, "application/xml");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 400);
  }
  // Ten per reason, and twice that should the run straddle a minute.
  const int lines = refusedLines() - before;
  EXPECT_GE(lines, 20);
  EXPECT_LE(lines, 40);
  auto count = Db()->Query("SELECT COUNT(*) FROM eventosv2");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0][0], "0");

  // Every refused request is a detail line or counted in a summary line.
  auto accounted = [&] {
    // With the whole flood inside one minute: 10 detail lines for each of the two reasons, 20 in
    // all, plus two summaries of 4990, makes 10000.
    int total = refusedLines() - before;
    for (const auto& [reason, held] : summarized()) total += held;
    return total;
  };
  // Longer than the limit's minute, since the summaries only appear once it is over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (accounted() < kRequests && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Equality, not a lower bound: a request that is both detailed and counted in a summary fails
  // here too.
  EXPECT_EQ(accounted(), kRequests);
  const auto held = summarized();
  EXPECT_EQ(held.size(), 2u);
  for (const char* reason : {"Estructora de XML incorrecta", "evento que no se puede aplicar"}) {
    SCOPED_TRACE(reason);
    // Asserted first because at() throws on a missing reason. Each reason has 5000 requests and at
    // most 20 detail lines, ten in each of two minutes, so at least 4980 must be summarized.
    ASSERT_TRUE(held.count(reason));
    EXPECT_GE(held.at(reason), kRequests / 2 - 20);
  }
}

TEST_F(EventIntake, AHugeAttributeIsQuotedCutInTheAnswersAndTheLog) {
  // A 10 MB time: the refusal quotes its first KiB, and the log of
  // seventeen such refusals stays small.
  const std::string time(10'000'000, '9');
  std::string body = kEvent;
  // 14 is the length of the original time; the rest of the event stays valid, so the time alone is
  // refused.
  body.replace(body.find("20240307140509"), 14, time);
  const size_t before = worker_->Logs().size();
  for (int i = 0; i < 17; ++i) {
    auto r = Post(body, Key());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 400);
    // 2 KiB leaves room for the 1 KiB quoted and the text around it, but not for a second copy of
    // the quote.
    EXPECT_LT(r->body.size(), 2u * 1024);
    const std::string msg = json::parse(r->body)["msg"].get<std::string>();
    EXPECT_NE(msg.find("hora de evento invalida: \"9999"), std::string::npos) << msg;
    // The cut value still reports its full length in bytes, so the reader knows how much was left
    // out.
    EXPECT_NE(msg.find("...[cortado: 10000000 bytes]"), std::string::npos) << msg;
  }
  // 32768 bytes over 17 refusals is about 1900 for each; a single uncut time would exceed the
  // limit some 300 times.
  EXPECT_LT(worker_->Logs().size() - before, 32u * 1024);
}

TEST_F(EventIntake, EventsPostedAtOnceGetDifferentIds) {
  constexpr int kPosts = 8;
  std::vector<std::future<std::pair<int, std::string>>> posts;
  for (int i = 0; i < kPosts; ++i) {
    // std::launch::async forces a thread for each post. With the default policy the calls could be
    // deferred and run one after another in get(), and nothing would overlap.
    posts.push_back(std::async(std::launch::async, [&] {
      auto r = Post(kEvent, Key());
      // Status 0 stands for no answer, so a lost connection fails the 201 check below instead of
      // dereferencing an empty Result.
      return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
    }));
  }
  std::set<int64_t> ids;
  for (auto& p : posts) {
    auto [status, body] = p.get();
    ASSERT_EQ(status, 201) << body;
    // Duplicates collapse in the set, so two events with one id leave fewer than kPosts entries.
    ids.insert(json::parse(body)["id"].get<int64_t>());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kPosts));

  // Each request leaves one whole, well-formed line, however they overlap.
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \| http \| 201 \| [0-9.]+(ns|µs|ms|s) \| )"
                        R"(127\.0\.0\.1 \| POST /tolvane/v1/events)");
  auto logged = [&] {
    // Reads the output afresh on each call, because the worker may still be writing its lines.
    std::istringstream out(worker_->Stdout());
    int whole = 0, mentions = 0;
    for (std::string l; std::getline(out, l);) {
      if (l.find("/tolvane/v1/events") == std::string::npos) continue;
      ++mentions;
      // regex_match needs the whole line to fit. Two lines written into each other still count as
      // a mention but not as whole, which makes the two numbers differ.
      whole += std::regex_match(l, line);
    }
    return std::make_pair(whole, mentions);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits on mentions and not on whole lines: garbled lines then end the wait at once and fail the
  // comparison below, instead of using up the ten seconds.
  while (logged().second < kPosts && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(logged(), std::make_pair(kPosts, kPosts)) << worker_->Stdout();
}

TEST_F(EventIntake, AnEventThatCannotBeStoredIsAnswered500) {
  // Dropped behind the worker's back while it runs, so a valid event with a valid key gets as far
  // as the INSERT and fails there.
  ASSERT_TRUE(Db()->Exec("DROP TABLE eventosv2").ok());
  auto r = Post(kEvent, Key());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The client learns nothing of the server's databases and tables; the error log does.
  EXPECT_EQ(json::parse(r->body),
            json({{"error", "no se pudo guardar el evento"}, {"msg", "Error al insertar evento"}}));
  EXPECT_EQ(r->body.find(branches_[0].Name()), std::string::npos);
  // 1146 is MySQL's error for a table that does not exist; the log keeps it, with the database and
  // table name, for whoever runs the server.
  EXPECT_NE(worker_->Logs().find("] no se pudo guardar el evento: Error 1146"), std::string::npos) << worker_->Logs();
  EXPECT_NE(worker_->Logs().find(branches_[0].Name() + ".eventosv2"), std::string::npos);
}

TEST_F(EventIntake, AnEventTheMySqlServerCannotTakeIsRefused413AndOneThatFitsIsStored) {
  // The limit is read from the server under test, so the sizes below follow its configuration.
  auto packet = Db()->Query("SELECT @@max_allowed_packet");
  ASSERT_TRUE(packet.ok()) << packet.error().message();
  const size_t limit = std::stoul(*(*packet)[0][0]);
  // A well-formed event whose one field value makes it `size` bytes.
  auto eventOf = [](size_t size) {
    const std::string head =
        "<event dev=\"PC1\" usr=\"u\" time=\"20240307140509\" loc=\"1\" type=\"MOVCXC\" ref=\"r\" "
        "src=\"\" version=\"2\"><action cmd=\"write\" tbl=\"clientes\"><flds nombre=\"";
    const std::string tail = "\"></flds></action></event>";
    // size must be at least head plus tail; the subtraction is unsigned and would wrap to an
    // enormous length otherwise.
    return head + std::string(size - head.size() - tail.size(), 'r') + tail;
  };
  // The event alone is one byte over the packet limit, before any SQL around it is counted.
  auto tooLarge = Post(eventOf(limit + 1), Key());
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413);
  EXPECT_FALSE(json::parse(tooLarge->body).value("msg", "").empty());

  // Larger than the small bodies that are never checked, well under the packet.
  auto fits = Post(eventOf(std::min<size_t>(limit / 2, 3u << 20)), Key());
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 201) << fits->body.substr(0, 300);
  auto count = Db()->Query("SELECT COUNT(*) FROM eventosv2");
  ASSERT_TRUE(count.ok());
  // Only the event that fits is there, so the 413 left no row behind.
  EXPECT_EQ(*(*count)[0][0], "1");
}

TEST_F(EventIntake, ABodyCutShortIsLoggedAndTheWorkerGoesOn) {
  auto client = worker_->Client();
  // The client announces 1000 bytes, sends 10 and gives up.
  auto r = client->Post(
      "/tolvane/v1/events", Key(), 1000,
      [](size_t, size_t, httplib::DataSink& sink) {
        // Returning false from the content provider makes httplib abandon the request, so the
        // connection ends with 990 announced bytes missing.
        sink.write("<event dev", 10);
        return false;
      },
      "application/xml");
  EXPECT_FALSE(r);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The client returns at once, but the worker notices the broken body in its own time, hence the
  // polling.
  while (worker_->Logs().find("no se pudo leer el cuerpo de la peticion") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(worker_->Logs().find("no se pudo leer el cuerpo de la peticion"), std::string::npos);
  // A new request must be served after the broken one, which shows that the worker did not stop or
  // hang on it.
  auto hello = worker_->Client()->Get("/tolvane/v1/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
}

TEST_F(EventIntake, StatusRoutesShowTheLocationAndNeverItsKey) {
  auto client = worker_->Client();
  auto list = client->Get("/tolvane/v1/locations");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  json all = json::parse(list->body);
  EXPECT_EQ(all["total"], 1);
  ASSERT_EQ(all["rows"].size(), 1u);
  EXPECT_EQ(all["rows"][0]["name"], branches_[0].Name());
  // Kept to compare with the single-location route below, which must return this same object. No
  // event is posted in between that could change it.
  const json status = all["rows"][0]["status"];
  EXPECT_TRUE(status.contains("received") && status.contains("sent")) << status;

  auto one = client->Get("/tolvane/v1/locations/" + branches_[0].apikey);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->status, 200);
  EXPECT_EQ(json::parse(one->body), status);

  // The request line can come after the answer, so it is awaited before the output is searched.
  // The path of the request above ends in the key, and the log must show *** in its place.
  EXPECT_TRUE(worker_->WaitStdout("GET /tolvane/v1/locations/***"));
  const std::string out = worker_->Stdout();
  EXPECT_NE(out.find("Ubicaciones: [" + branches_[0].Name() + "]"), std::string::npos) << out;
  EXPECT_EQ(out.find(branches_[0].apikey), std::string::npos) << out;
  EXPECT_EQ(worker_->Logs().find(branches_[0].apikey), std::string::npos);
  // find("") matches at position 0 in any text, so without this guard an empty password would
  // always fail the check.
  if (!Mysql().password.empty()) {
    EXPECT_EQ(out.find(Mysql().password), std::string::npos);
  }
}

}  // namespace
}  // namespace zurt::test
