// The digests of the branches' mirrors at the reference cloud: each kept at
// the point of the sequence its branch stood at, compared only between
// branches at the same point, and shown as agreement in /api/branches.
#include <gtest/gtest.h>

#include "support/cloud_process.h"
#include "utils/json_text.h"

namespace zurt::test {
namespace {

using nlohmann::json;

httplib::Headers Headers(const std::string& apikey) { return {{"X-Apikey", apikey}}; }

// Stores an event of `apikey`; its id.
int64_t Store(httplib::Client& c, const std::string& apikey, const std::string& ref) {
  nlohmann::ordered_json body = {{"tipo", "ALTACLI"},
                                 {"info", "<event type=\"ALTACLI\" time=\"20240307140509\" ref=\"" + ref + "\"/>"},
                                 {"pkinfo", ref}};
  auto res = c.Post("/sync/api/v2/sync", Headers(apikey), DumpJson(body), "application/json");
  EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
  return res && res->status == 201 ? json::parse(res->body).at("id").get<int64_t>() : 0;
}

// Posts a digest of one table; the answer's body.
json PostDigest(httplib::Client& c, const std::string& apikey, int64_t cursor, const std::string& digest,
                int rows = 3) {
  nlohmann::ordered_json body = {{"cursor", cursor},
                                 {"tablas",
                                  {{{"tabla", "arts"}, {"filas", 1}, {"digest", "00000000000000aa"}},
                                   {{"tabla", "clientes"}, {"filas", rows}, {"digest", digest}}}}};
  auto res = c.Post("/sync/api/v2/sync/digest", Headers(apikey), DumpJson(body), "application/json");
  EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  return res && res->status == 200 ? json::parse(res->body) : json();
}

// Branch name to its agreement text in /api/branches.
std::map<std::string, std::string> Agreement(httplib::Client& c) {
  auto res = c.Get("/api/branches");
  EXPECT_TRUE(res && res->status == 200);
  std::map<std::string, std::string> out;
  if (!res || res->status != 200) return out;
  const json overview = json::parse(res->body);
  for (const auto& b : overview.at("branches"))
    out[b.at("name").get<std::string>()] = b.at("agreement").at("texto").get<std::string>();
  return out;
}

TEST(CloudDigests, BranchesAtTheSamePointAreComparedAndOthersNever) {
  CloudProcess cloud;
  httplib::Client c(cloud.url());
  // Matriz posts 1 and 2, Norte 3.
  Store(c, "key-matriz", "a1");
  Store(c, "key-matriz", "a2");
  Store(c, "key-norte", "b3");
  EXPECT_EQ(Agreement(c)["Matriz"], "sin digesto");

  // Matriz has received Norte's 3: it stands at 3. Norte has received up to
  // 2 and its own newest is 3: at 3 as well.
  EXPECT_EQ(PostDigest(c, "key-matriz", 3, "1111111111111111")["punto"], 3);
  EXPECT_EQ(Agreement(c)["Matriz"], "sin comparar (#3)");
  EXPECT_EQ(PostDigest(c, "key-norte", 2, "1111111111111111")["punto"], 3);
  // Sur has received only 1: its mirror stands at 1, where nobody else is.
  EXPECT_EQ(PostDigest(c, "key-sur", 1, "2222222222222222", 1)["punto"], 1);
  auto agreement = Agreement(c);
  EXPECT_EQ(agreement["Matriz"], "en acuerdo hasta #3");
  EXPECT_EQ(agreement["Norte"], "en acuerdo hasta #3");
  EXPECT_EQ(agreement["Sur"], "sin comparar (#1)");

  // Norte with cursor 1 and its own newest at 3 has not applied Matriz's 2:
  // no point, nothing kept.
  EXPECT_TRUE(PostDigest(c, "key-norte", 1, "3333333333333333")["punto"].is_null());
  EXPECT_EQ(Agreement(c)["Norte"], "en acuerdo hasta #3");

  // A row changed by hand at Norte: its next digest at the same point differs.
  PostDigest(c, "key-norte", 2, "4444444444444444");
  agreement = Agreement(c);
  EXPECT_EQ(agreement["Matriz"], "difiere en clientes (#3)");
  EXPECT_EQ(agreement["Norte"], "difiere en clientes (#3)");
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("difiere en clientes (#3)"), std::string::npos);
  EXPECT_NE(page->body.find("Acuerdo de datos"), std::string::npos);
}

TEST(CloudDigests, AMalformedDigestIsRefusedAndAnUnknownKeyIsNotHeard) {
  CloudProcess cloud;
  httplib::Client c(cloud.url());
  for (const char* body : {"[]", "{\"cursor\": -1, \"tablas\": []}", "{\"cursor\": 1}",
                           "{\"cursor\": 1, \"tablas\": [{\"tabla\": \"a; DROP\", \"filas\": 1, \"digest\": "
                           "\"0000000000000000\"}]}",
                           "{\"cursor\": 1, \"tablas\": [{\"tabla\": \"a\", \"filas\": 1, \"digest\": \"zz\"}]}"}) {
    SCOPED_TRACE(body);
    auto res = c.Post("/sync/api/v2/sync/digest", Headers("key-matriz"), body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
  }
  auto res =
      c.Post("/sync/api/v2/sync/digest", Headers("key-nadie"), "{\"cursor\": 0, \"tablas\": []}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(Agreement(c)["Matriz"], "sin digesto");
}

}  // namespace
}  // namespace zurt::test
