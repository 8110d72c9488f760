// Event intake and location status through the real zurtsync-http, with one
// location started against a zurtsync-cloud and the test MariaDB.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <sstream>

#include "store/mysql.h"
#include "store/system_tables.h"
#include "routes/http_worker.h"

namespace zurt::test {
namespace {

const std::string kEvent =
    "<event dev=\"PC1\" usr=\"JOSÉ\" time=\"20240307140509\" loc=\"1\" ref=\"Ñandú &amp; cía &lt;1&gt;\" type=\"MOVCXC\" "
    "src=\"\" version=\"2\"><action cmd=\"write\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"  123\"></dbf>"
    "<keys numcli=\"123\"></keys><flds nombre=\"Peña &amp; Hijos\"></flds></action></event>";

class EventIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_ = std::make_unique<HttpWorker>(Branches::Config(json::array({branches_.Cia(0, dbf_.path())})));
  }

  httplib::Result Post(const std::string& body, const httplib::Headers& headers) {
    return worker_->Client()->Post("/tolvane/v1/events", headers, body, "application/xml");
  }
  httplib::Headers Key() const { return {{"X_ApiKey", branches_[0].apikey}}; }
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
  EXPECT_EQ(answer["msg"], "Evento Insertado");
  ASSERT_TRUE(answer["id"].is_number_integer());
  auto rows = Db()->Query("SELECT xml, processed, sent FROM eventosv2 WHERE id = ?",
                          {std::to_string(answer["id"].get<int64_t>())});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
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
  const httplib::Headers key = Key();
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
      // The queue table is not an ERP table, in any letter case and in any action.
      {"delete on the queue", key,
       "<event type=\"X\"><action cmd=\"delete\" tbl=\"eventosv2\"><keys id=\"1\"></keys></action></event>", 400,
       SystemTableRefused("eventosv2")},
      {"write on the queue, second action", key,
       "<event type=\"X\"><action cmd=\"write\" tbl=\"clientes\"></action>"
       "<action cmd=\"write\" tbl=\"EventosV2\"><flds xml=\"&lt;event/&gt;\" processed=\"1\"></flds></action></event>",
       400, SystemTableRefused("EventosV2")},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    auto r = Post(c.body, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    json body = json::parse(r->body);
    EXPECT_EQ(body["msg"], c.msg);
    if (c.msg == "Estructora de XML incorrecta") {
      EXPECT_FALSE(body.value("error", "").empty());
    }
  }

  // Nothing refused was stored, and the worker still serves.
  auto count = Db()->Query("SELECT COUNT(*) FROM eventosv2");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0][0], "1");
  auto again = Post(kEvent, Key());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201);
}

TEST_F(EventIntake, EventsPostedAtOnceGetDifferentIds) {
  constexpr int kPosts = 8;
  std::vector<std::future<std::pair<int, std::string>>> posts;
  for (int i = 0; i < kPosts; ++i) {
    posts.push_back(std::async(std::launch::async, [&] {
      auto r = Post(kEvent, Key());
      return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
    }));
  }
  std::set<int64_t> ids;
  for (auto& p : posts) {
    auto [status, body] = p.get();
    ASSERT_EQ(status, 201) << body;
    ids.insert(json::parse(body)["id"].get<int64_t>());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kPosts));

  // Each request leaves one whole, well-formed line, however they overlap.
  const std::regex line(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \| http \| 201 \| [0-9.]+(ns|µs|ms|s) \| )"
      R"(127\.0\.0\.1 \| POST /tolvane/v1/events)");
  auto logged = [&] {
    std::istringstream out(worker_->Stdout());
    int whole = 0, mentions = 0;
    for (std::string l; std::getline(out, l);) {
      if (l.find("/tolvane/v1/events") == std::string::npos) continue;
      ++mentions;
      whole += std::regex_match(l, line);
    }
    return std::make_pair(whole, mentions);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (logged().second < kPosts && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(logged(), std::make_pair(kPosts, kPosts)) << worker_->Stdout();
}

TEST_F(EventIntake, AnEventThatCannotBeStoredIsAnswered500) {
  ASSERT_TRUE(Db()->Exec("DROP TABLE eventosv2").ok());
  auto r = Post(kEvent, Key());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  json body = json::parse(r->body);
  EXPECT_EQ(body["msg"], "Error al insertar evento");
  EXPECT_NE(body.value("error", "").find("eventosv2"), std::string::npos) << body;
}

TEST_F(EventIntake, AnEventTheMySqlServerCannotTakeIsRefused413AndOneThatFitsIsStored) {
  auto packet = Db()->Query("SELECT @@max_allowed_packet");
  ASSERT_TRUE(packet.ok()) << packet.error().message();
  const size_t limit = std::stoul(*(*packet)[0][0]);
  // A well-formed event whose reference attribute makes it `size` bytes.
  auto eventOf = [](size_t size) {
    const std::string head = "<event dev=\"PC1\" usr=\"u\" time=\"20240307140509\" loc=\"1\" type=\"MOVCXC\" ref=\"";
    const std::string tail = "\" src=\"\" version=\"2\"></event>";
    return head + std::string(size - head.size() - tail.size(), 'r') + tail;
  };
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
  EXPECT_EQ(*(*count)[0][0], "1");
}

TEST_F(EventIntake, ABodyCutShortIsLoggedAndTheWorkerGoesOn) {
  auto client = worker_->Client();
  // The client announces 1000 bytes, sends 10 and gives up.
  auto r = client->Post("/tolvane/v1/events", Key(), 1000,
                        [](size_t, size_t, httplib::DataSink& sink) {
                          sink.write("<event dev", 10);
                          return false;
                        },
                        "application/xml");
  EXPECT_FALSE(r);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (worker_->Logs().find("no se pudo leer el cuerpo de la peticion") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(worker_->Logs().find("no se pudo leer el cuerpo de la peticion"), std::string::npos);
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
  const json status = all["rows"][0]["status"];
  EXPECT_TRUE(status.contains("received") && status.contains("sent")) << status;

  auto one = client->Get("/tolvane/v1/locations/" + branches_[0].apikey);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->status, 200);
  EXPECT_EQ(json::parse(one->body), status);

  EXPECT_TRUE(worker_->WaitStdout("GET /tolvane/v1/locations/***"));
  const std::string out = worker_->Stdout();
  EXPECT_NE(out.find("Ubicaciones: [" + branches_[0].Name() + "]"), std::string::npos) << out;
  EXPECT_EQ(out.find(branches_[0].apikey), std::string::npos) << out;
  EXPECT_EQ(worker_->Logs().find(branches_[0].apikey), std::string::npos);
  if (!Mysql().password.empty()) {
    EXPECT_EQ(out.find(Mysql().password), std::string::npos);
  }
}

}  // namespace
}  // namespace zurt::test
