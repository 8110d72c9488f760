// The cloud client against scripted HTTP(S) servers on loopback.
#include "qelvan/qelvan.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scripted_cloud.h"
#include "support/test_certificates.h"
#include "support/test_env.h"
#include "utils/clock.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;

// Every GET and POST answered by one reply, each request recorded.
using ScriptedServer = test::ScriptedCloud;

// The returned lambda holds its own copies of the status and body, so it can outlive this call and
// answer any number of requests alike. An empty body sets no content at all, which also means no
// content type.
ScriptedServer::Reply Answer(int status, std::string body = "") {
  return [status, body](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, "application/json");
  };
}

// Headers compare names without case; these report the name exactly as it
// came over the wire, and the value.
std::string WireHeaderName(const httplib::Headers& headers, const std::string& name) {
  // The lookup ignores case but hands back the stored key, so searching for "x-apikey" yields
  // "X-Apikey" if that is how it was sent. An absent header gives an empty string, which the
  // download tests use to prove a header was not sent.
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->first;
}
// "<absent>" keeps a missing header apart from one sent with an empty value.
std::string HeaderValue(const httplib::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  return it == headers.end() ? "<absent>" : it->second;
}

// Error-log lines land in a private working directory.
class QelvanTest : public ::testing::Test {
 protected:
  // Members are built in declaration order before this body runs: the directory first, then the
  // change of working directory into it. Swapping the two members would read the path before it
  // exists. On teardown the order reverses, so the test leaves the directory before its owner is
  // destroyed.
  QelvanTest() { std::filesystem::create_directories(dir.path() / "logs"); }
  test::TempDir dir{"qelvan"};
  test::ScopedCwd cwd{dir.path()};
};

// The document has two layers of escaping to preserve: the XML entities in concepto must reach the
// cloud undecoded, inside a JSON string. The padding in numcli must survive too, and the time,
// five past midnight, is the awkward hour for a twelve-hour clock.
const char* kEvent =
    R"(<event dev="CAJA1" usr="7" time="20240307000500" loc="2" ref="F-9" type="MOVCXC" src="A-17" version="2">)"
    R"(<action cmd="write" tbl="cxc"><flds numcli="    5" concepto="a&lt;b&amp;c"></flds></action></event>)";

// Leaves out time, ref and src so that each caller decides whether they are present, empty or
// malformed. The attributes are pasted in unescaped and therefore have to be well-formed XML
// already.
std::string EventWith(const std::string& attrs) {
  return "<event dev=\"PC\" usr=\"1\" loc=\"3\" type=\"MOVCXC\" version=\"2\" " + attrs +
         "><action cmd=\"write\" tbl=\"cxc\"><flds numcli=\"1\"></flds></action></event>";
}

TEST_F(QelvanTest, GetEventsPollsFromZeroWithTheThreeHeaders) {
  // Member names vary in case on purpose (SUCURSAL, ID and id, info1 and INFO1), and there are
  // members the client does not know plus a null. The expectations below require case-blind
  // matching and tolerance of extras.
  ScriptedServer server(Answer(200, R"({"SUCURSAL":"Centro","Data":[
      {"ID":41,"info1":"<event/>","TipoEvento":"MOVCXC","extra":true},
      {"id":42,"INFO1":"x","info2":null}],"otro":1})"));
  qelvan client(server.url(), "clave-123");

  Result<EventGET> got = client.GetEvents();

  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Sucursal, "Centro");
  ASSERT_EQ(got->Data.size(), 2u);
  EXPECT_EQ(got->Data[0].Id, 41);
  EXPECT_EQ(got->Data[0].Info1, "<event/>");
  EXPECT_EQ(got->Data[1].Id, 42);
  EXPECT_EQ(got->Data[1].Info1, "x");
  // Reading events does not advance the position. The caller moves LastID itself, as done further
  // down, so a batch that could not be handled can be polled again.
  EXPECT_EQ(client.LastID, "0");

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/sync/api/v2/sync?limit=100&lastid=0");
  EXPECT_EQ(WireHeaderName(seen[0].headers, "x-apikey"), "X-Apikey");
  EXPECT_EQ(HeaderValue(seen[0].headers, "X-Apikey"), "clave-123");
  EXPECT_EQ(HeaderValue(seen[0].headers, "Content-Type"), "application/json");
  EXPECT_EQ(HeaderValue(seen[0].headers, "Access-Control-Allow-Origin"), "*");

  client.LastID = "1234";
  ASSERT_TRUE(client.GetEvents().ok());
  EXPECT_EQ(server.seen().back().target, "/sync/api/v2/sync?limit=100&lastid=1234");
}

TEST_F(QelvanTest, GetEventsFailsOnEveryOtherAnswer) {
  // A 204 is refused although it is a 2xx code: a poll succeeds with 200 alone. The last three
  // cases do carry 200 but fail on content: an empty body, an id given as a string, and data given
  // as an object in place of an array.
  struct Case {
    ScriptedServer::Reply reply;
    std::string error;  // exact text, or "" for "any JSON error"
  } cases[] = {
      {Answer(204), "No es posible obtener eventos desde QELVAN: 204: "},
      {Answer(500, "se cayo"), "No es posible obtener eventos desde QELVAN: 500: se cayo"},
      {Answer(200), ""},
      {Answer(200, R"({"data":[{"id":"7"}]})"), ""},
      {Answer(200, R"({"data":{"id":7}})"), ""},
  };
  for (auto& c : cases) {
    ScriptedServer server(c.reply);
    qelvan client(server.url(), "k");
    Result<EventGET> got = client.GetEvents();
    ASSERT_FALSE(got.ok());
    if (c.error.empty()) {
      EXPECT_FALSE(got.error().message().empty());
      // A malformed 200 must surface as a parsing error and not borrow the wording used for a
      // refused status, or the two causes could not be told apart.
      EXPECT_EQ(got.error().message().find("No es posible"), std::string::npos);
    } else {
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// A sync API whose answers are as large as the events asked for: `count`
// events of `bytes` bytes each after lastid 0, the limits asked recorded.
struct LargeEvents {
  int count;
  size_t bytes;
  // Sent gzip-compressed (the client asks for it): a few KiB on the wire
  // that decode to far more, so only the decoded bytes can tell.
  bool compressed = false;
  std::mutex mu{};
  std::vector<int> limits{};

  // Ids run from 1 to the smaller of limit and count, so with 10 events a limit of 100 returns ten
  // and a limit of 6 returns six. The text is the same on each call with the same limit, which
  // lets a test work out the length the client was told.
  std::string AnswerFor(int limit) const {
    nlohmann::json data = nlohmann::json::array();
    for (int id = 1; id <= std::min(limit, count); ++id)
      data.push_back({{"id", id}, {"info1", std::string(bytes, 'x')}});
    return nlohmann::json{{"sucursal", "s"}, {"data", data}}.dump();
  }
  // The lambda keeps a pointer to this object, so the object has to outlive the server using it.
  // The tests declare it before the server for that reason.
  ScriptedServer::Reply Reply() {
    return [this](const httplib::Request& req, httplib::Response& res) {
      const int limit = std::stoi(req.get_param_value("limit"));
      {
        // Requests are handled on the server's own threads, hence the lock. Its scope ends before
        // the large answer is built.
        std::lock_guard lock(mu);
        limits.push_back(limit);
      }
      // The test server compresses the first type only: the other answer declares its own length.
      res.set_content(AnswerFor(limit), compressed ? "application/json" : "application/json; charset=utf-8");
    };
  }
};

TEST_F(QelvanTest, AnAnswerOverTheLimitIsAskedAgainForFewerEventsUntilItFits) {
  LargeEvents cloud{10, 300 * 1024};
  ScriptedServer server(cloud.Reply());
  qelvan client(server.url(), "k");
  // The limit is 1048576 bytes. Ten events are 3072000 bytes of text, six are 1843200 and three
  // are 921600, so three is the first count tried that fits, with room left for the JSON around
  // them.
  client.MaxAnswerBytes = 1 << 20;

  Result<EventGET> got = client.GetEvents();

  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->Data.size(), 3u);  // 3 x 300 KiB fit in 1 MiB
  EXPECT_EQ(got->Data[2].Id, 3);
  EXPECT_EQ(got->Data[2].Info1.size(), 300u * 1024);
  EXPECT_TRUE(got->Data[2].Unreadable.empty());
  // Each retry halves the count with integer division: 25 gives 12, not 12.5. The first four
  // requests all draw the same ten events, since the cloud holds no more.
  EXPECT_EQ(cloud.limits, (std::vector<int>{100, 50, 25, 12, 6, 3}));
}

// Sent as it is, the answer declares its length; sent compressed, only the
// bytes decoded count against the limit (a few KiB on the wire are 3 MiB).
TEST_F(QelvanTest, AnEventAloneOverTheLimitComesBackUnreadableWithItsIdAndSize) {
  for (bool compressed : {false, true}) {
    // One event is 3 MiB against a limit of 1 MiB, so halving goes down to a single event and
    // still fails. Two events exist so that the second is visibly left out: the answer holds just
    // the first, marked unreadable.
    LargeEvents cloud{2, 3 << 20, compressed};
    ScriptedServer server(cloud.Reply());
    qelvan client(server.url(), "k");
    client.MaxAnswerBytes = 1 << 20;

    Result<EventGET> got = client.GetEvents();

    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->Data.size(), 1u);
    EXPECT_EQ(got->Data[0].Id, 1);
    // The document stays empty and the reason goes into Unreadable. A caller has to look at that
    // field before using Info1, because the call as a whole succeeds.
    EXPECT_TRUE(got->Data[0].Info1.empty());
    const std::string& why = got->Data[0].Unreadable;
    EXPECT_NE(why.find("El evento remoto 1 no se puede leer"), std::string::npos) << why;
    // The answer's declared length (or that it passed the limit), and the limit.
    const std::string size = compressed ? "mas de 1048576" : std::to_string(cloud.AnswerFor(1).size());
    EXPECT_NE(why.find("mide " + size + " bytes, mas que el limite de 1048576 bytes"), std::string::npos) << why;
    EXPECT_EQ(cloud.limits.back(), 1);
    EXPECT_EQ(client.LastID, "0");  // nothing moved on
  }
}

TEST_F(QelvanTest, TheIdOfAnEventTooLargeIsReadFromTheAnswersHeadOrTheCallFails) {
  // Twice the limit, so reading stops inside this text and whatever follows it in the answer is
  // not available. The id has to come from what precedes it.
  const std::string big(2 << 20, 'x');
  // The first answer hides ids 9 and 8 inside a nested object, and the second puts a data array
  // with id 3 under another member. Neither may be taken for the event's own id: it has to sit
  // directly in an element of the top-level data array, here 7 and 4.
  struct Case {
    std::string answer;
    int64_t id;  // 0: no id can be read
  } cases[] = {
      {R"({"SUCURSAL":"s","Data":[{"tipoevento":"X","extra":{"id":9,"n":[1,{"id":8}]},"ID":7,"info1":")" + big +
           "\"}]}",
       7},
      {R"({"otro":{"data":[{"id":3}]},"data":[{"id":4,"info1":")" + big + "\"}]}", 4},
      // The id after the document lies beyond the bytes read.
      {R"({"data":[{"info1":")" + big + R"(","id":5}]})", 0},
  };
  for (const auto& c : cases) {
    ScriptedServer server(Answer(200, c.answer));
    qelvan client(server.url(), "k");
    client.MaxAnswerBytes = 1 << 20;
    Result<EventGET> got = client.GetEvents();
    // Without an id there is nothing to report the event under, so the call fails and does not
    // return an entry with a made-up id. The 0 in the message is the LastID the client started
    // from.
    if (c.id == 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().message().find("un evento despues del 0 no cabe en una respuesta y su id no se puede leer"),
                std::string::npos)
          << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->Data.size(), 1u);
    EXPECT_EQ(got->Data[0].Id, c.id);
    EXPECT_FALSE(got->Data[0].Unreadable.empty());
  }
}

TEST_F(QelvanTest, AnAnswerWithoutLengthIsStoppedAtTheLimitAndBodiesInErrorsAreCut) {
  // An endless poll answer with no declared length: the client stops at the
  // limit, the service is never read to the end.
  std::atomic<size_t> offered{0};
  auto endless = [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      // Every chunk repeats the opening of the document, so from the second one on the text is no
      // longer valid JSON, and it is never closed. Id 5 can therefore be recovered only by reading
      // the head, not by parsing the whole answer.
      static const std::string chunk = "{\"data\":[{\"id\":5,\"info1\":\"" + std::string(64 * 1024, 'x');
      offered += chunk.size();
      // Returning false ends the stream, either when the client has gone and the write fails or
      // once 1 GiB has been offered. The second bound makes the test fail in finite time if the
      // client did not stop reading.
      return offered < (size_t{1} << 30) && sink.write(chunk.data(), chunk.size());
    });
  };
  {
    ScriptedServer server(endless);
    qelvan client(server.url(), "k");
    client.MaxAnswerBytes = 1 << 20;
    Result<EventGET> got = client.GetEvents();
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_EQ(got->Data.size(), 1u);
    EXPECT_EQ(got->Data[0].Id, 5);
    EXPECT_NE(got->Data[0].Unreadable.find("mide mas de 1048576 bytes"), std::string::npos) << got->Data[0].Unreadable;
    // Seven polls (100 down to 1), each stopped soon after 1 MiB.
    EXPECT_EQ(server.seen().size(), 7u);
    // This allows 112 MiB, 16 for each of the seven polls. The margin over 1 MiB covers what the
    // server can push into socket buffers before it notices the closed connection.
    EXPECT_LT(offered.load(), size_t{7 * 16} << 20);
  }

  // A 20 MB body of a refusal shows only its first KiB in the error, which names its size.
  const std::string big(20'000'000, 'e');
  // The three calls return different types, so each lambda reduces its call to a plain Error and
  // one loop can check them all.
  struct Case {
    const char* call;
    std::function<Error(qelvan&)> run;
    const char* text;
  } cases[] = {
      {"GetEvents", [](qelvan& c) { return c.GetEvents().error(); },
       "No es posible obtener eventos desde QELVAN: 500: "},
      {"PostStatus", [](qelvan& c) { return c.PostStatus(nlohmann::json::object()); },
       "No es posible enviar status hacia QELVAN: 500: "},
      {"PostEvent", [](qelvan& c) { return c.PostEvent(1, kEvent).error(); },
       "No es posible enviar evento hacia QELVAN: 500: "},
  };
  ScriptedServer refusing(Answer(500, big));
  for (const auto& c : cases) {
    qelvan client(refusing.url(), "k");
    const Error err = c.run(client);
    ASSERT_FALSE(err.ok()) << c.call;
    // The expected text is the call's own prefix, the first 1024 bytes of the body, then the mark
    // with the full size of 20000000.
    EXPECT_EQ(err.message(), c.text + big.substr(0, 1024) + "...[cortado: 20000000 bytes]") << c.call;
  }
  // Each error-log line holds the cut text, not the body.
  EXPECT_LT(std::filesystem::file_size(dir.path() / "logs" / (LocalDate(Clock::now()) + ".error.log")), 16u * 1024);

  // The custom schema: over the limit, refused.
  ScriptedServer schema(Answer(200, std::string(2 << 20, ' ')));
  // A schema is one document with no event count to lower, so passing the limit is a plain failure
  // here and not a reason to ask for less.
  qelvan client(schema.url(), "k");
  client.MaxAnswerBytes = 1 << 20;
  Result<std::string> custom = client.GetSchemaCustom();
  ASSERT_FALSE(custom.ok());
  EXPECT_NE(custom.error().message().find("mas que el limite de 1048576 bytes"), std::string::npos);
}

TEST(AnswerLimit, TheSettingIsAWholeNumberOfMiB) {
  // An empty setting is accepted and means the default of 64 MiB, not zero or an error.
  EXPECT_EQ(*AnswerLimitFromSetting(""), size_t{64} << 20);
  EXPECT_EQ(*AnswerLimitFromSetting("1"), size_t{1} << 20);
  // The upper end, 4096 MiB, is 4294967296 bytes, one more than an unsigned 32-bit value can hold,
  // so the conversion needs a 64-bit size.
  EXPECT_EQ(*AnswerLimitFromSetting("4096"), size_t{4096} << 20);
  // 0 and 4097 lie just outside the range. The twenty-digit number overflows 64 bits and has to be
  // refused, not wrapped around into something that looks acceptable.
  for (const char* bad : {"0", "4097", "-1", "1.5", "64MB", "99999999999999999999"})
    EXPECT_FALSE(AnswerLimitFromSetting(bad).ok()) << bad;
}

TEST(SendRate, TheSettingIsAWholeNumberOfKilobitsPerSecond) {
  // An empty setting yields 0, the value for no pacing. A written "0" is refused below, so pacing
  // is turned off by leaving the setting empty.
  EXPECT_EQ(*SendRateFromSetting(""), 0);
  // Kilobits become bytes by multiplying by 125: 8 kbit/s is 8000 bits, or 1000 bytes, and 512
  // gives 64000. The range runs from 8 to 10000000, which is why 7 and 10000001 are among the
  // refused values.
  EXPECT_EQ(*SendRateFromSetting("8"), 1000);
  EXPECT_EQ(*SendRateFromSetting("512"), 64000);
  EXPECT_EQ(*SendRateFromSetting("10000000"), 1'250'000'000);
  for (const char* bad : {"0", "7", "10000001", "-1", "1.5", "512kbps", "99999999999999999999"})
    EXPECT_FALSE(SendRateFromSetting(bad).ok()) << bad;
}

// At 80 kbit/s, 20 KB take two seconds on the way up; unpaced, a few milliseconds.
TEST_F(QelvanTest, UploadsKeepToTheSendPace) {
  ScriptedServer server(Answer(201));
  qelvan client(server.url(), "k");
  // 80 kbit/s is 10000 bytes per second, and the record is a little over 20000 bytes. The check
  // asks for 1.5 seconds, not the full two, to leave room for uneven pacing. Only a lower bound is
  // tested, so a slow machine cannot make it fail.
  client.SendBytesPerSecond = *SendRateFromSetting("80");
  const std::string event = EventWith("time=\"20240307000500\" ref=\"R\" nota=\"" + std::string(20000, 'x') + "\"");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.PostEvent(1, event).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(QelvanTest, PostEventSendsTheRecordInOrderWithMarkupEscaped) {
  ScriptedServer server(Answer(201));
  qelvan client(server.url(), "k");

  ASSERT_TRUE(client.PostEvent(1, kEvent).ok());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/sync/api/v2/sync");
  EXPECT_EQ(
      seen[0].body,
      R"({"id":0,"tipo":"MOVCXC","numuser":"7","numalm":"2","pc":"CAJA1","info":")"
      R"(\u003cevent dev=\"CAJA1\" usr=\"7\" time=\"20240307000500\" loc=\"2\" ref=\"F-9\" type=\"MOVCXC\" src=\"A-17\" version=\"2\"\u003e)"
      R"(\u003caction cmd=\"write\" tbl=\"cxc\"\u003e\u003cflds numcli=\"    5\" concepto=\"a\u0026lt;b\u0026amp;c\"\u003e\u003c/flds\u003e\u003c/action\u003e\u003c/event\u003e",)"
      R"("pkinfo":"F-9","fecha":"2024-03-07","hora":"12:05AM"})");
}

// The answer's "id" is the event's place in the cloud's sequence; a body
// without one (any body is a success) places it nowhere.
TEST_F(QelvanTest, PostEventReadsTheCloudsIdOfTheEventWhenTheAnswerHasOne) {
  // A place counts only if id, in either case, is a positive JSON integer. The string "42", zero
  // and negatives are treated like a missing id, and so is a body that is not JSON.
  const struct {
    const char* body;
    std::optional<int64_t> place;
  } cases[] = {
      {R"({"id": 42, "msg": "Evento recibido"})", 42},
      {R"({"ID": 7})", 7},
      {R"({"msg": "sin id"})", std::nullopt},
      {R"({"id": "42"})", std::nullopt},
      {R"({"id": 0})", std::nullopt},
      {R"({"id": -3})", std::nullopt},
      {"Evento Insertado", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedServer server(Answer(201, c.body));
    qelvan client(server.url(), "k");
    Result<std::optional<int64_t>> placed = client.PostEvent(1, kEvent);
    // Two levels of result are at work: the outer one says whether the cloud took the event, the
    // inner optional whether it said where. An unreadable place must not turn an accepted event
    // into a failure, or it would be sent again.
    ASSERT_TRUE(placed.ok()) << c.body;
    EXPECT_EQ(*placed, c.place) << c.body;
  }
}

TEST_F(QelvanTest, PostEventCarriesAnIdempotencyKeyOfTheEventAloneTheSameOnEveryAttempt) {
  ScriptedServer server(Answer(201));
  qelvan client(server.url(), "clave-secreta");
  client.KeyScope = EventKeyScope("0f3a", "2027-01-02T10:00:00Z", "abc010101aaa_1");

  // The same document goes out three times, twice as event 7 and once as event 8. The key must
  // repeat for the first two and change for the third, so it follows the event's number and not
  // its content.
  ASSERT_TRUE(client.PostEvent(7, kEvent).ok());
  ASSERT_TRUE(client.PostEvent(7, kEvent).ok());
  ASSERT_TRUE(client.PostEvent(8, kEvent).ok());
  qelvan unclaimed(server.url(), "k");  // a client made by hand has no scope
  ASSERT_TRUE(unclaimed.PostEvent(7, kEvent).ok());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(WireHeaderName(seen[0].headers, "idempotency-key"), "Idempotency-Key");
  // The value is the scope, a slash and the event number, all inside double quotes that are part
  // of the header.
  EXPECT_EQ(HeaderValue(seen[0].headers, "Idempotency-Key"), "\"0f3a/2027-01-02T10:00:00Z/abc010101aaa_1/7\"");
  EXPECT_EQ(HeaderValue(seen[1].headers, "Idempotency-Key"), HeaderValue(seen[0].headers, "Idempotency-Key"));
  EXPECT_EQ(HeaderValue(seen[2].headers, "Idempotency-Key"), "\"0f3a/2027-01-02T10:00:00Z/abc010101aaa_1/8\"");
  EXPECT_EQ(HeaderValue(seen[3].headers, "Idempotency-Key"), "<absent>");
  // The client's API key begins with "clave", so this search shows that no part of the idempotency
  // key is built from it.
  for (const ScriptedServer::Seen& s : seen)
    EXPECT_EQ(HeaderValue(s.headers, "Idempotency-Key").find("clave"), std::string::npos);

  // A name can hold anything a database name can: what could end the
  // quoted value or pass for a separator is encoded, so two names never
  // give one key.
  EXPECT_EQ(EventKeyScope("i", "s", "a\xC3\xB1&\"/\\ x"), "i/s/a%C3%B1%26%22%2F%5C%20x");
}

TEST_F(QelvanTest, PostEventTakesPkinfoFromSrcWhenRefIsEmpty) {
  // An empty ref and a missing one are handled alike, falling back to src. When both have a value,
  // ref wins.
  struct Case {
    std::string attrs, pkinfo;
  } cases[] = {
      {R"(time="20240307093000" ref="" src="A-17")", "A-17"},
      {R"(time="20240307093000" src="A-17")", "A-17"},
      {R"(time="20240307093000" ref="F-9" src="A-17")", "F-9"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(Answer(201));
    qelvan client(server.url(), "k");
    ASSERT_TRUE(client.PostEvent(1, EventWith(c.attrs)).ok()) << c.attrs;
    auto body = nlohmann::json::parse(server.seen().at(0).body);
    EXPECT_EQ(body["pkinfo"], c.pkinfo) << c.attrs;
  }
}

TEST_F(QelvanTest, EventTimeBecomesFechaAndTwelveHourHora) {
  // Hour 00 becomes 12AM and hour 12 stays 12PM, hours below ten lose their leading zero, and
  // seconds are dropped, so 14:30:59 is 2:30PM. The refusals cover lengths of 13 and 15, month 00
  // and 13, day 00, days the month lacks (February 29 exists in 2024 but not in 2023), hour 24,
  // minute and second 60, and a letter or sign within the right length.
  struct Case {
    std::string time, fecha, hora;  // fecha empty: the time is refused
  } cases[] = {
      {"20240307000500", "2024-03-07", "12:05AM"},
      {"20240307093000", "2024-03-07", "9:30AM"},
      {"20240307120000", "2024-03-07", "12:00PM"},
      {"20240307143059", "2024-03-07", "2:30PM"},
      {"20241231235959", "2024-12-31", "11:59PM"},
      {"20240229010000", "2024-02-29", "1:00AM"},
      {"2024-03-07", "", ""},
      {"", "", ""},
      {"2024030700050", "", ""},
      {"202403070005000", "", ""},
      {"20241307000500", "", ""},
      {"20240007000500", "", ""},
      {"20240230000000", "", ""},
      {"20230229000000", "", ""},
      {"20240431000000", "", ""},
      {"20240300000000", "", ""},
      {"20240307240000", "", ""},
      {"20240307006000", "", ""},
      {"20240307000060", "", ""},
      {"2024030700050a", "", ""},
      {"+2024030700050", "", ""},
  };
  for (const auto& c : cases) {
    Result<FechaHora> got = ParseEventTime(c.time);
    if (c.fecha.empty()) {
      EXPECT_FALSE(got.ok()) << c.time;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.time;
    EXPECT_EQ(got->Fecha, c.fecha) << c.time;
    EXPECT_EQ(got->Hora, c.hora) << c.time;
  }
}

TEST_F(QelvanTest, PostEventWithABadTimeOrDocumentSendsNothing) {
  ScriptedServer server(Answer(201));
  qelvan client(server.url(), "k");
  // The list has a time in another format, month 13, February 30, no time at all, and a document
  // cut short. All must be found while the record is being built, before any connection is opened.
  for (const std::string& event :
       {EventWith(R"(time="2024-03-07" ref="R")"), EventWith(R"(time="20241307000000" ref="R")"),
        EventWith(R"(time="20240230000000" ref="R")"), EventWith(R"(ref="R")"), std::string("<event")}) {
    EXPECT_FALSE(client.PostEvent(1, event).ok()) << event;
  }
  // One server is shared by the whole loop, so a single empty list proves that none of the five
  // attempts reached it.
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(QelvanTest, EachCallFailsOnAnyButItsSuccessCode) {
  // The codes are swapped on purpose: the status path answers 201 and the other one 200. Each is a
  // success for the other call, so a client accepting any 2xx would fail this test.
  ScriptedServer server([](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/sync/api/v2/sync/status" ? 201 : 200;
    res.set_content("ok", "text/plain");
  });
  qelvan client(server.url(), "k");

  Error post = client.PostEvent(1, kEvent).error();
  EXPECT_EQ(post.message(), "No es posible enviar evento hacia QELVAN: 200: ok");
  Error st = client.PostStatus(nlohmann::json::object());
  EXPECT_EQ(st.message(), "No es posible enviar status hacia QELVAN: 201: ok");

  ScriptedServer missing(Answer(404, "nada"));
  qelvan other(missing.url(), "k");
  Result<std::string> schema = other.GetSchemaCustom();
  ASSERT_FALSE(schema.ok());
  // Unlike the two posts, this message carries neither the code nor the body of the answer.
  EXPECT_EQ(schema.error().message(), "No es posible obtener el esquema custom");
}

TEST_F(QelvanTest, PostStatusSendsSortedKeysEscaped) {
  ScriptedServer server(Answer(200));
  qelvan client(server.url(), "k");
  // The members are written out of order, sent before received and id before datetime.
  // nlohmann::json sorts object keys, so the expected body has received first and description
  // before id.
  nlohmann::json doc = {{"sent", {{"success", {{"id", 5}, {"datetime", "t"}}}}},
                        {"received", {{"failure", {{"id", 0}, {"description", "a<b>&c"}}}}}};

  ASSERT_TRUE(client.PostStatus(doc).ok());

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/sync/api/v2/sync/status");
  EXPECT_EQ(seen[0].body, R"({"received":{"failure":{"description":"a\u003cb\u003e\u0026c","id":0}},)"
                          R"("sent":{"success":{"datetime":"t","id":5}}})");
}

TEST_F(QelvanTest, ApiHostPathIsDroppedAndPortKept) {
  ScriptedServer server(Answer(200, R"({"tables":[]})"));
  // The API calls use just the scheme, host and port of the address, so "/api/" must not appear in
  // the target. ApiKeyValidURL, tested further down, keeps the path instead.
  qelvan client(server.url() + "/api/", "k");

  Result<std::string> schema = client.GetSchemaCustom();

  ASSERT_TRUE(schema.ok()) << schema.error().message();
  EXPECT_EQ(*schema, R"({"tables":[]})");
  EXPECT_EQ(server.seen().at(0).target, "/sync/api/v2/esquema/custom");
}

TEST_F(QelvanTest, FailedExchangesAreWrappedWithTheCallName) {
  // Nothing listens on this port, so the connection is refused and the failure comes from the
  // exchange itself, not from an answer.
  int closedPort = test::FreePort();
  // Only the start of each message is fixed, because what follows depends on the library or the
  // system. In "servidor.local:8080" the part before the colon could pass for a scheme, yet it
  // must get the same error as a bare name.
  struct Case {
    std::string apiHost, errorStart;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort), "Meta: GetSchemaCustom\nError: GET \"http://127.0.0.1:"},
      {"servidor.local:8080", "Meta: GetSchemaCustom\nError: ApiHost sin esquema o sin host"},
      {"servidor", "Meta: GetSchemaCustom\nError: ApiHost sin esquema o sin host"},
      {"http://[::1", "Meta: GetSchemaCustom\nError: url.Parse: "},
      {"file:///etc/passwd", "Meta: GetSchemaCustom\nError: "},
  };
  for (const auto& c : cases) {
    qelvan client(c.apiHost, "k");
    Result<std::string> got = client.GetSchemaCustom();
    ASSERT_FALSE(got.ok()) << c.apiHost;
    const std::string msg = got.error().message();
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "begins with" test.
    EXPECT_EQ(msg.rfind(c.errorStart, 0), 0u) << msg;
    const std::string tail = "\nStatus: 0\nBody: ";
    // The sizes are unsigned, so a message shorter than the tail would wrap the subtraction below.
    // The check stops the test first.
    ASSERT_GE(msg.size(), tail.size());
    EXPECT_EQ(msg.substr(msg.size() - tail.size()), tail) << msg;
  }
}

TEST_F(QelvanTest, AnExchangeIsCutAtTheTimeLimit) {
  ScriptedServer server([](const httplib::Request&, httplib::Response& res) {
    // The reply takes 3 seconds against a limit of 1. Finishing in under 2.5 seconds therefore
    // means the client gave up by itself and did not wait for the answer.
    std::this_thread::sleep_for(3s);
    res.set_content("{}", "application/json");
  });
  qelvan client(server.url(), "k");
  client.TimeoutSeconds = 1;

  auto start = std::chrono::steady_clock::now();
  Result<EventGET> got = client.GetEvents();
  auto took = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("Meta: GetEvents\nError: ", 0), 0u) << got.error().message();
  EXPECT_LT(took, 2500ms);
}

TEST(ApiKeyValid, KeepsThePathAndDropsTrailingSlashes) {
  // The prefix path stays, but all its trailing slashes go, however many there are; otherwise the
  // joined address would contain a double slash.
  EXPECT_EQ(ApiKeyValidURL("https://nube.example:8443/api///"),
            "https://nube.example:8443/api/sync/api/v2/sync/apikeyvalid");
  EXPECT_EQ(ApiKeyValidURL("http://h"), "http://h/sync/api/v2/sync/apikeyvalid");
}

// A throwaway CA and a server certificate for localhost / 127.0.0.1 it signed.
class SchemaBaseTest : public QelvanTest {
 protected:
  void SetUp() override {
    auto p = [&](const char* f) { return (dir.path() / f).string(); };
    // A fatal failure in SetUp keeps the test body from running, so no test starts a server with
    // certificate files that do not exist.
    ASSERT_TRUE(test::MakeTestCertificates(dir.path()));
    caFile = p("ca.pem");
    certFile = p("srv.pem");
    keyFile = p("srv.key");
  }

  std::unique_ptr<ScriptedServer> Serve(ScriptedServer::Reply reply) {
    auto ssl = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    // This is a non-fatal check because the function returns a value, and the fatal ASSERT forms
    // compile only in functions returning void. Ownership of the TLS server then moves into the
    // scripted one.
    EXPECT_TRUE(ssl->is_valid());
    return std::make_unique<ScriptedServer>(std::move(reply), std::move(ssl));
  }

  std::string caFile, certFile, keyFile;
};

TEST_F(SchemaBaseTest, DownloadsOverHttpsTrustingTheExtraCA) {
  auto server = Serve(Answer(200, R"({"base":true})"));
  // The API address is one that must not be contacted: the base schema comes from the download
  // host in the third argument. That host is given without a scheme, and the client uses HTTPS by
  // itself.
  qelvan client("http://nunca.usado", "secreta", "localhost:" + std::to_string(server->port()), caFile);

  Result<std::string> got = client.GetSchemaBase();

  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, R"({"base":true})");
  auto seen = server->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/download/zurt-sync/esquemazurt.json");
  EXPECT_EQ(HeaderValue(seen[0].headers, "Content-Type"), "application/json");
  // The download host is a different server from the API, so the API key given to the client must
  // not be sent to it.
  EXPECT_EQ(WireHeaderName(seen[0].headers, "X-Apikey"), "");
  EXPECT_EQ(WireHeaderName(seen[0].headers, "Access-Control-Allow-Origin"), "");
}

TEST_F(SchemaBaseTest, RefusesUntrustedCertificatesAndBadSettings) {
  auto server = Serve(Answer(200, "{}"));
  std::string host = "localhost:" + std::to_string(server->port());
  test::WriteFile(dir.path() / "empty.pem", "no certificates here\n");

  // The same working server is used in the first three cases, so each failure is due to the
  // client's trust settings. A bundle that is missing or holds no certificate is an error in
  // itself and does not fall back to the system store.
  struct Case {
    std::string downloadHost, caFile, errorPart;
  } cases[] = {
      {host, "", "certificate problem"},                   // the system store alone does not know our CA
      {host, certFile + ".missing", ".missing"},           // unreadable bundle
      {host, (dir.path() / "empty.pem").string(), "PEM"},  // no certificate in it
      {"", caFile, "downloadhost"},                        // nowhere to download from
  };
  for (const auto& c : cases) {
    qelvan client("", "", c.downloadHost, c.caFile);
    Result<std::string> got = client.GetSchemaBase();
    ASSERT_FALSE(got.ok()) << c.errorPart;
    EXPECT_NE(got.error().message().find(c.errorPart), std::string::npos) << got.error().message();
  }
  // No request may arrive in any case: the exchange has to stop before the HTTP request is sent.
  EXPECT_TRUE(server->seen().empty());
}

TEST_F(SchemaBaseTest, OtherStatusesReportTheCode) {
  auto server = Serve(Answer(404, "no existe"));
  qelvan client("", "", "127.0.0.1:" + std::to_string(server->port()), caFile);

  Result<std::string> got = client.GetSchemaBase();

  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "No es posible obtener el esquema zurt base, Codigo: 404");
}

// Answers each request with the next of `replies` (the last one again once
// they run out).
ScriptedServer::Reply InTurn(std::vector<ScriptedServer::Reply> replies) {
  // Replies are stored as copyable functions and an atomic cannot be copied, so the counter sits
  // behind a shared pointer. Copies of the lambda then advance one common position.
  auto next = std::make_shared<std::atomic<size_t>>(0);
  return [replies = std::move(replies), next](const httplib::Request& req, httplib::Response& res) {
    // The index stops at the last reply: with two replies, four requests get 0, 1, 1, 1. The list
    // must not be empty, since the size minus one would wrap around.
    replies[std::min(next->fetch_add(1), replies.size() - 1)](req, res);
  };
}

std::vector<BatchEvent> Batch(const std::vector<std::string>& docs, int64_t firstId = 1) {
  std::vector<BatchEvent> batch;
  // Ids are consecutive from firstId, so three documents starting at 7 become events 7, 8 and 9.
  for (const std::string& doc : docs) batch.push_back({firstId++, doc});
  return batch;
}

TEST_F(QelvanTest, PostEventsSendsOneCompressedArrayOfTheRecordsWithTheirKeysAndReadsThePlaces) {
  ScriptedServer server(Answer(201, R"({"ids": [11, 12, 13], "msg": "Lote recibido"})"));
  qelvan client(server.url(), "k");
  client.KeyScope = EventKeyScope("0f3a", "2027-01-02T10:00:00Z", "abc_1");
  const std::string second = EventWith(R"(time="20240307143005" ref="" src="A-17")");

  BatchSent sent = client.PostEvents(Batch({kEvent, second, kEvent}, 7));
  EXPECT_TRUE(sent.Offered);
  EXPECT_TRUE(sent.Failure.ok()) << sent.Failure.message();
  EXPECT_EQ(sent.Places, (std::vector<std::optional<int64_t>>{11, 12, 13}));

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/sync/api/v2/sync/lote");
  EXPECT_EQ(HeaderValue(seen[0].headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(HeaderValue(seen[0].headers, "Accept-Encoding"), "gzip");
  // One request carries many events, so a single header could not identify them. Each item holds
  // its own key in the member "clave" instead.
  EXPECT_EQ(HeaderValue(seen[0].headers, "Idempotency-Key"), "<absent>");
  // Each item is the single post's record, in its order, with the key last.
  const nlohmann::ordered_json items = nlohmann::ordered_json::parse(seen[0].body);
  ASSERT_EQ(items.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The expected item is built by the same function the single post relies on. ordered_json
    // keeps members in insertion order and compares them that way, so a key placed anywhere but
    // last would fail.
    nlohmann::ordered_json expected = MakeEventPOST(i == 1 ? second : kEvent)->ToJSON();
    expected["clave"] = EventIdempotencyKey(client.KeyScope, 7 + static_cast<int64_t>(i));
    EXPECT_EQ(items[i], expected) << i;
  }
  EXPECT_EQ(items[1]["pkinfo"], "A-17");
  EXPECT_EQ(items[1]["hora"], "2:30PM");
}

// The cloud stores a batch whole or not at all: the events before a refused
// one go again alone and count as stored; the refused one is the failure.
TEST_F(QelvanTest, PostEventsStopsRightBeforeTheFirstEventRefusedOrUnreadable) {
  const std::string badTime = EventWith(R"(time="2024-03-07" ref="R")");
  // In the first case four events go out and the cloud names index 2, counted from zero. Events 0
  // and 1 are sent again as a batch of two, which succeeds, so two are stored and the refusal of
  // the third is the failure. Hence the request sizes 4 and 2.
  struct Case {
    const char* what;
    std::vector<std::string> docs;
    std::vector<ScriptedServer::Reply> replies;
    size_t stored;
    std::vector<size_t> itemsSent;  // per request
    std::string failureStart;       // empty: none
    bool offered = true;
  } cases[] = {
      {"the third refused",
       {kEvent, kEvent, kEvent, kEvent},
       {Answer(400, R"({"msg": "no", "indice": 2})"), Answer(201, R"({"ids": [5, 6]})")},
       2,
       {4, 2},
       R"(No es posible enviar evento hacia QELVAN: 400: {"msg": "no", "indice": 2})"},
      {"the first refused",
       {kEvent, kEvent},
       {Answer(400, R"({"indice": 0})")},
       0,
       {2},
       "No es posible enviar evento hacia QELVAN: 400: "},
      // Compressed and then plain: a batch the cloud cannot read as a
      // whole goes one event per post.
      {"a refusal naming no event of the batch",
       {kEvent, kEvent},
       {Answer(400, R"({"indice": 2})")},
       0,
       {2, 2},
       "",
       false},
      {"the cloud failing",
       {kEvent, kEvent},
       {Answer(500, R"({"msg": "x"})")},
       0,
       {2},
       "No es posible enviar eventos hacia QELVAN: 500: "},
      {"the second unreadable here", {kEvent, badTime, kEvent}, {Answer(201, R"({"ids": [5]})")}, 1, {1}, "parsing"},
      {"the first unreadable here", {badTime, kEvent}, {Answer(201)}, 0, {}, "parsing"},
      {"a 201 without ids", {kEvent, kEvent}, {Answer(201, "Lote recibido")}, 2, {2}, ""},
  };
  for (const Case& c : cases) {
    ScriptedServer server(InTurn(c.replies));
    qelvan client(server.url(), "k");
    BatchSent sent = client.PostEvents(Batch(c.docs));
    EXPECT_EQ(sent.Offered, c.offered) << c.what;
    // The number of places is the number of events stored, even when the cloud gives no ids: a 201
    // with plain text still yields two entries for two events. Callers can count on it to know how
    // far the batch got.
    EXPECT_EQ(sent.Places.size(), c.stored) << c.what;
    if (c.failureStart.empty()) {
      EXPECT_TRUE(sent.Failure.ok()) << c.what << ": " << sent.Failure.message();
    } else if (c.failureStart == "parsing") {
      // "parsing" is a marker, not expected text. An event that cannot be read here must report
      // the same error as building its record alone, and the events before it are still sent.
      EXPECT_EQ(sent.Failure.message(), MakeEventPOST(badTime).error().message()) << c.what;
    } else {
      EXPECT_EQ(sent.Failure.message().rfind(c.failureStart, 0), 0u) << c.what << ": " << sent.Failure.message();
    }
    std::vector<size_t> itemsSent;
    // Counts the items in each request, so both the number of requests and their sizes are
    // checked. An empty list means that nothing was sent.
    for (const auto& s : server.seen()) itemsSent.push_back(nlohmann::json::parse(s.body).size());
    EXPECT_EQ(itemsSent, c.itemsSent) << c.what;
  }
}

TEST_F(QelvanTest, PostEventsFallsBackForACloudWithoutBatchesOrWithoutGzipBodies) {
  for (int status : {404, 405}) {
    ScriptedServer server(Answer(status));
    qelvan client(server.url(), "k");
    EXPECT_TRUE(client.BatchesOffered());
    EXPECT_FALSE(client.PostEvents(Batch({kEvent, kEvent})).Offered) << status;
    EXPECT_FALSE(client.BatchesOffered()) << "asked again only in an hour";
    // The client remembers the refusal, so this call returns without contacting the server. The
    // single recorded request below confirms it, and the empty places tell the caller that none of
    // the events was stored.
    BatchSent later = client.PostEvents(Batch({kEvent, kEvent}));
    EXPECT_FALSE(later.Offered);
    EXPECT_TRUE(later.Places.empty());
    EXPECT_EQ(server.seen().size(), 1u) << status;
  }
  // 415 to a compressed body: the same batch at once uncompressed, and
  // every later one too.
  ScriptedServer server(InTurn({Answer(415), Answer(201, R"({"ids": [1, 2]})")}));
  qelvan client(server.url(), "k");
  EXPECT_EQ(client.PostEvents(Batch({kEvent, kEvent})).Places.size(), 2u);
  // The server's 201 repeats for this third request. It must go out uncompressed from the start,
  // without trying gzip and collecting another 415.
  EXPECT_EQ(client.PostEvents(Batch({kEvent, kEvent})).Places.size(), 2u);
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(HeaderValue(seen[0].headers, "Content-Encoding"), "gzip");
  EXPECT_EQ(HeaderValue(seen[1].headers, "Content-Encoding"), "<absent>");
  // The recorded body is the decoded one, so equality shows that the retry carried exactly the
  // same records, with only the encoding changed.
  EXPECT_EQ(seen[1].body, seen[0].body);
  EXPECT_EQ(HeaderValue(seen[2].headers, "Content-Encoding"), "<absent>");
}

TEST_F(QelvanTest, ABatchHoldsAtMost500EventsAndFourMiBOfRecords) {
  ScriptedServer server([](const httplib::Request& req, httplib::Response& res) {
    // The handler returns one id per item received, so the number of places in the result follows
    // what was really in the request.
    const size_t n = nlohmann::json::parse(req.body).size();
    res.status = 201;
    res.set_content(nlohmann::json{{"ids", std::vector<int64_t>(n, 1)}}.dump(), "application/json");
  });
  qelvan client(server.url(), "k");
  // The event beyond 500 is left out without an error. The caller sees 500 places for 501 events
  // and offers the rest again.
  EXPECT_EQ(client.PostEvents(Batch(std::vector<std::string>(501, kEvent))).Places.size(), 500u);
  // Three records of about 1.5 MiB: two fit.
  const std::string large =
      EventWith("time=\"20240307000500\" ref=\"R\" nota=\"" + std::string(1536 * 1024, 'x') + "\"");
  // Each note is 1572864 bytes: two come to 3145728, under 4 MiB, while three come to 4718592.
  BatchSent sent = client.PostEvents(Batch({large, large, large}));
  EXPECT_EQ(sent.Places.size(), 2u);
  EXPECT_TRUE(sent.Failure.ok()) << "the third waits for the next batch";
  // The text of repeated letters shrinks to very little under gzip, so the limit has to be applied
  // to the records before compression. Otherwise all three would fit.
  EXPECT_LE(server.seen().back().body.size(), kBatchBytes);
}

}  // namespace
}  // namespace zurt
