// What zurtsync-cloud serves besides the event stream: the dashboard built
// from the branches' posted status, and the two schema documents.
#include <gtest/gtest.h>

#include "support/cloud_process.h"

namespace zurt::test {
namespace {

httplib::Headers Key(const std::string& apikey) { return {{"X-Apikey", apikey}}; }

void Post(httplib::Client& c, const std::string& path, const std::string& apikey, const std::string& body,
          int expected) {
  auto res = c.Post(path, Key(apikey), body, "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, expected) << res->body;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CloudDashboard, ShowsPostedStatusAndEventsQueuedPerBranch) {
  CloudProcess cloud;
  auto c = cloud.Client();
  const std::string event =
      R"({"id": 0, "tipo": "FAC", "info": "<event time=\"20240307140509\"></event>", "pkinfo": "F-1"})";
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto res = c->Post("/sync/api/v2/sync", Key("key-matriz"), event, "application/json");
    ASSERT_TRUE(res && res->status == 201);
    ids.push_back(nlohmann::json::parse(res->body).at("id").get<int64_t>());
  }
  Post(*c, "/sync/api/v2/sync", "key-sur", event, 201);

  // Norte has applied the first event of Matriz and failed on the second.
  nlohmann::json status = {{"sent",
                            {{"success", {{"id", 4711}, {"datetime", "2024-03-07T10:00:00-06:00"}}},
                             {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}}}},
                           {"received",
                            {{"success", {{"id", ids[0]}, {"datetime", "2024-03-07T10:00:05-06:00"}}},
                             {"failure",
                              {{"id", ids[1]},
                               {"datetime", "2024-03-07T10:00:06-06:00"},
                               {"description", "Error 1062: <duplicado> & 'clientes'"}}}}}};
  Post(*c, "/sync/api/v2/sync/status", "key-norte", status.dump(), 200);

  auto res = c->Get("/");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos);
  const std::string& html = res->body;
  EXPECT_NE(html.find("http-equiv=\"refresh\""), std::string::npos) << "the page must refresh itself";
  EXPECT_EQ(Count(html, "<tr><td><b>") + Count(html, "<tr class=\"problem\"><td><b>"), 3u)
      << "one row per registered branch";

  // Norte's row, and only it, carries the posted values.
  auto row = html.substr(html.find("<b>Norte</b>"));
  row = row.substr(0, row.find("</tr>"));
  EXPECT_NE(row.find("#4711"), std::string::npos);
  EXPECT_NE(row.find("2024-03-07T10:00:00-06:00"), std::string::npos);
  EXPECT_NE(row.find("#" + std::to_string(ids[0])), std::string::npos);
  EXPECT_NE(row.find("#" + std::to_string(ids[1])), std::string::npos);
  EXPECT_NE(row.find("Error 1062: &lt;duplicado&gt; &amp; &#39;clientes&#39;"), std::string::npos)
      << "descriptions come from outside and must be escaped";
  EXPECT_EQ(html.find("<duplicado>"), std::string::npos);
  // Queued for Norte: Matriz's events after ids[0] (2) and Sur's one.
  EXPECT_NE(row.find("Matriz: <b>2</b>"), std::string::npos) << row;
  EXPECT_NE(row.find("Sur: <b>1</b>"), std::string::npos) << row;

  // Sur never posted a status: it is queued everything from the start.
  auto sur = html.substr(html.find("<b>Sur</b>"));
  sur = sur.substr(0, sur.find("</tr>"));
  EXPECT_NE(sur.find("Matriz: <b>3</b>"), std::string::npos) << sur;
  EXPECT_NE(sur.find("Norte: <b>0</b>"), std::string::npos) << sur;

  // A newer status replaces the older one.
  status["received"]["failure"] = {{"id", 0}, {"datetime", ""}, {"description", ""}};
  Post(*c, "/sync/api/v2/sync/status", "key-norte", status.dump(), 200);
  auto again = c->Get("/");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body.find("duplicado"), std::string::npos);
}

TEST(CloudSchemas, CustomOverHttpAndBaseOverHttps) {
  CloudProcess cloud(/*withHttps=*/true);
  auto c = cloud.Client();
  auto custom = c->Get("/sync/api/v2/esquema/custom", Key("key-sur"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->status, 200);
  EXPECT_EQ(custom->body, CloudProcess::kCustomSchema);

  // The branch downloads the base schema with no API key, over HTTPS only.
  httplib::SSLClient tls("127.0.0.1", cloud.httpsPort());
  tls.enable_server_certificate_verification(false);
  auto base = tls.Get("/download/zurt-sync/esquemazurt.json", {{"Content-Type", "application/json"}});
  ASSERT_TRUE(base) << httplib::to_string(base.error());
  EXPECT_EQ(base->status, 200);
  EXPECT_EQ(base->body, CloudProcess::kBaseSchema);

  auto plain = c->Get("/download/zurt-sync/esquemazurt.json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 404);

  // The HTTPS listener speaks the sync API too.
  auto poll = tls.Get("/sync/api/v2/sync?limit=100&lastid=0", Key("key-sur"));
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->status, 200);
}

}  // namespace
}  // namespace zurt::test
