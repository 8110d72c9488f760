// What zurtsync-cloud lets in: events every branch can apply (the check of
// branch intake), fixed texts in its 500 answers, and its dashboard only
// with the token when one is set. Against the real program and MariaDB.
#include <gtest/gtest.h>

#include "support/cloud_process.h"
#include "utils/clock.h"
#include "utils/json_text.h"

namespace zurt::test {
namespace {

using nlohmann::json;

// The keys are taken by position: the first registered branch posts the events and the second one
// receives them.
const std::string kMatriz = kBranches[0].apikey, kNorte = kBranches[1].apikey;

// Both arguments go into the XML without escaping, so a test can pass malformed actions on
// purpose, while `ref` must not contain quotes or markup.
std::string Doc(const std::string& actions, const std::string& ref = "R-1") {
  return "<event dev=\"PC1\" usr=\"1\" time=\"20240307140509\" loc=\"1\" ref=\"" + ref +
         "\" type=\"ALTACLI\" src=\"erp\" version=\"2\">" + actions + "</event>";
}

// The escaped bytes in "nombre" form a single four-byte UTF-8 character. The document can come
// back equal only if the database column keeps such characters whole.
const std::string kWrite =
    "<action cmd=\"write\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"    1\"></dbf><keys numcli=\"1\"></keys>"
    "<flds nombre=\"Ana \xF0\x9F\x98\x80\"></flds></action>";

// Posts as Matriz a body that is valid apart from what the caller changes, so a refusal can be put
// down to `info` or to the given fields.
httplib::Result PostEvent(httplib::Client& c, const std::string& info, json fields = json::object()) {
  json body = {{"tipo", "ALTACLI"}, {"numuser", "1"},  {"numalm", "1"},         {"pc", "PC1"},
               {"info", info},      {"pkinfo", "R-1"}, {"fecha", "2024-03-07"}, {"hora", "2:05PM"}};
  // A given field replaces the default of the same name, as a "pkinfo" of 256 letters replaces
  // "R-1". Cases that write {} hold a null value, which has no items, so the body stays as it is.
  for (const auto& [k, v] : fields.items()) body[k] = v;
  return c.Post("/sync/api/v2/sync", {{"x-ApiKey", kMatriz}}, DumpJson(body), "application/json");
}

// What the other branch receives.
json Pending(httplib::Client& c) {
  // Asking from id 0 as a branch other than the sender returns whatever was stored. A failed poll
  // also gives an empty array, which would look like nothing stored, so the check after it records
  // the failure first.
  auto res = c.Get("/sync/api/v2/sync?limit=100&lastid=0", {{"x-ApiKey", kNorte}});
  EXPECT_TRUE(res && res->status == 200);
  return res && res->status == 200 ? json::parse(res->body).at("data") : json::array();
}

TEST(CloudDoor, WhatNoBranchCouldApplyIsRefusedAndNothingIsStored) {
  CloudProcess cloud;
  auto c = cloud.Client();
  struct Case {
    std::string what, info;
    json fields;
    std::string msg;  // part of the answer's "msg"
  };
  // XML treats telefono and TELEFONO as two attributes, but to MySQL they are one column, so the
  // event would set it twice. The long "ref" has 100 << 10 = 102400 bytes, the number its message
  // must quote. The 256 byte "pkinfo" is one byte over the length accepted at the end of this
  // test.
  const std::vector<Case> cases = {
      {"not an event", "<evento></evento>", {}, "\"info\" no es un evento"},
      {"not XML", "hola", {}, "\"info\" no es un evento"},
      {"two roots", Doc(kWrite) + Doc(kWrite), {}, "\"info\" no es un evento"},
      {"the queue",
       Doc("<action cmd=\"delete\" tbl=\"eventosv2\"><keys id=\"1\"></keys></action>"),
       {},
       "es de zurtsync"},
      {"a table name with SQL",
       Doc("<action cmd=\"delete\" tbl=\"mysql.user\"><keys id=\"1\"></keys></action>"),
       {},
       "no es valido"},
      {"a command",
       Doc("<action cmd=\"drop\" tbl=\"clientes\"><keys id=\"1\"></keys></action>"),
       {},
       "No esta comtemplado"},
      {"a column in two letter cases",
       Doc("<action cmd=\"modid\" tbl=\"clientes\"><keys numcli=\"1\"></keys>"
           "<flds telefono=\"1\" TELEFONO=\"2\"></flds></action>"),
       {},
       "la columna 'TELEFONO' se asigna dos veces"},
      {"a bad time", "<event time=\"2024\" version=\"2\"></event>", {}, "hora de evento invalida"},
      {"a 100 KB ref", Doc(kWrite, std::string(100 << 10, 'r')), {}, "el atributo 'ref' del evento tiene 102400 bytes"},
      {"a long pkinfo field", Doc(kWrite), {{"pkinfo", std::string(256, 'p')}}, "el campo \"pkinfo\" tiene 256 bytes"},
      {"a long tipo field", Doc(kWrite), {{"tipo", std::string(300, 't')}}, "el campo \"tipo\" tiene 300 bytes"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto res = PostEvent(*c, tc.info, tc.fields);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body.substr(0, 300);
    // An answer without "msg" gives an empty text here, so the case fails on the comparison below
    // and does not throw.
    const std::string msg = json::parse(res->body).value("msg", "");
    EXPECT_NE(msg.find(tc.msg), std::string::npos) << msg;
    EXPECT_LE(res->body.size(), 2048u);  // a refusal does not echo the document
  }
  // The status alone would not reveal an event that was stored and then refused, so the other
  // branch must also find nothing to receive.
  EXPECT_TRUE(Pending(*c).empty());

  // What every branch can apply is stored, 4-byte characters and a 255-byte ref included.
  const std::string doc = Doc(kWrite, std::string(255, 'r'));
  // Both the ref and "pkinfo" are 255 bytes long, the largest size that has to pass.
  auto stored = PostEvent(*c, doc, {{"pkinfo", std::string(255, 'r')}});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 201) << stored->body;
  const json pending = Pending(*c);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].at("pktipoevento"), std::string(255, 'r'));
  // The document must come back byte for byte, without being rewritten by the intake check.
  EXPECT_EQ(pending[0].at("info1"), doc);
}

TEST(CloudDoor, StoreFailuresAnswerAFixedTextAndTheDetailsGoToTheLog) {
  CloudProcess cloud;
  auto c = cloud.Client();
  // The table is dropped over a separate connection once the service is running, so startup
  // succeeds and the failure comes when the event is stored.
  ASSERT_TRUE(TempDatabase::OpenServer()->Exec("DROP TABLE " + QuoteIdent(cloud.database()) + ".`eventos`").ok());
  auto res = PostEvent(*c, Doc(kWrite));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // The whole object is compared, so an extra field that carried database details would fail the
  // test as well.
  EXPECT_EQ(json::parse(res->body), json({{"msg", "Error en la base de datos de la nube"}}));
  // The log file is named after the local date, so the name is worked out after the request that
  // writes to it. Error 1146 is MySQL's code for a table that does not exist.
  const std::string log = ReadFile(cloud.dir() / "logs" / (LocalDate(Clock::now()) + ".error.log"));
  EXPECT_NE(log.find("eventos"), std::string::npos) << log;
  EXPECT_NE(log.find("1146"), std::string::npos) << log;  // the server's own error, only here
}

TEST(CloudDoor, DashboardAndBranchesNeedTheTokenWhenOneIsSet) {
  CloudProcess cloud(CloudOptions{.dashboardToken = "s3creto-del-tablero"});
  auto c = cloud.Client();
  for (const char* path : {"/", "/api/branches"}) {
    SCOPED_TRACE(path);
    // Besides no token and a different one, the list has a token that is only the beginning of the
    // right one and a token that continues past it. Both must be refused, so the comparison has to
    // cover the full text.
    for (const std::string& query : {std::string(), std::string("?token=otro"), std::string("?token=s3creto"),
                                     std::string("?token=s3creto-del-tablero-y-mas")}) {
      auto res = c->Get(path + query);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401) << query;
      // A refusal must not carry any of the page, whose subject is the branches ("sucursal").
      EXPECT_EQ(res->body.find("sucursal"), std::string::npos);
    }
    // The token is accepted in the address, which suits a browser, and in an Authorization header,
    // and both ways must work on both paths.
    auto byQuery = c->Get(std::string(path) + "?token=s3creto-del-tablero");
    ASSERT_TRUE(byQuery);
    EXPECT_EQ(byQuery->status, 200);
    auto byHeader = c->Get(path, {{"Authorization", "Bearer s3creto-del-tablero"}});
    ASSERT_TRUE(byHeader);
    EXPECT_EQ(byHeader->status, 200);
  }
  // The branches' routes ask for their keys, not for the token.
  auto poll = c->Get("/sync/api/v2/sync?limit=1&lastid=0", {{"x-ApiKey", kNorte}});
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->status, 200);
}

}  // namespace
}  // namespace zurt::test
