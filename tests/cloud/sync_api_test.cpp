// The sync protocol of zurtsync-cloud as the branches' cloud client and the
// HTTP worker use it, against the real program and a real MariaDB.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/cloud_process.h"
#include "utils/json_text.h"

namespace zurt::test {
namespace {

using nlohmann::json;

// The headers every branch request carries.
httplib::Headers BranchHeaders(const std::string& apikey) {
  return {{"X-Apikey", apikey}, {"Access-Control-Allow-Origin", "*"}};
}

// The value holds an escaped ampersand, so a service that unescaped or rewrote the document would
// fail the byte for byte comparison made on polled events. The ref is joined in as it stands and
// must therefore need no XML escaping itself.
std::string EventXml(const std::string& ref) {
  return "<event type=\"FAC\" usr=\"1\" loc=\"01\" dev=\"PC1\" time=\"20240307000500\" ref=\"" + ref +
         "\" src=\"\"><write dbf=\"cxc\"><flds><fld name=\"importe\" value=\"10 &amp; 5\"/></flds></write></event>";
}

// Posts an event the way the cloud client does, with `idempotencyKey` as
// its Idempotency-Key when given; the answer.
httplib::Result PostEventAnswer(httplib::Client& c, const std::string& apikey, const std::string& ref,
                                const std::string& idempotencyKey = "") {
  // An ordered_json keeps the fields in the order written here. The fecha and hora say the same
  // moment as the time attribute of EventXml: 20240307000500 is 2024-03-07 at 12:05AM. The ref
  // travels twice, inside info and as pkinfo, and Poll reads it back as pktipoevento.
  nlohmann::ordered_json body = {{"id", 0},        {"tipo", "FAC"},         {"numuser", "1"},
                                 {"numalm", "01"}, {"pc", "PC1"},           {"info", EventXml(ref)},
                                 {"pkinfo", ref},  {"fecha", "2024-03-07"}, {"hora", "12:05AM"}};
  httplib::Headers headers = BranchHeaders(apikey);
  // An empty key means no header at all, not a header with an empty value, so such a post takes
  // the keyless path.
  if (!idempotencyKey.empty()) headers.emplace("Idempotency-Key", idempotencyKey);
  return c.Post("/sync/api/v2/sync", headers, DumpJson(body), "application/json");
}

// As PostEventAnswer, expecting 201; returns the id the service gave the event.
int64_t PostEvent(httplib::Client& c, const std::string& apikey, const std::string& ref,
                  const std::string& idempotencyKey = "") {
  // The checks are EXPECT and not ASSERT because a gtest ASSERT can only be used in a function
  // returning void. Without an answer the result is 0, which the callers' comparisons with earlier
  // ids then also reject.
  auto res = PostEventAnswer(c, apikey, ref, idempotencyKey);
  EXPECT_TRUE(res) << "no answer";
  if (!res) return 0;
  EXPECT_EQ(res->status, 201) << res->body;
  return json::parse(res->body).at("id").get<int64_t>();
}

// One element of the answer's data list, cut down to what the tests compare: id drives the paging,
// ref identifies the event and info proves that the document came through unchanged.
struct Polled {
  int64_t id;
  std::string ref;   // pktipoevento
  std::string info;  // info1
};

// The lastId is exclusive: events with a greater id come back, so 0 reads from the start. On a
// failed request the test is marked failed and the list is empty, hence callers check the size or
// the refs with ASSERT before they index into it.
std::vector<Polled> Poll(httplib::Client& c, const std::string& apikey, int64_t lastId, int limit = 100) {
  auto res = c.Get("/sync/api/v2/sync?limit=" + std::to_string(limit) + "&lastid=" + std::to_string(lastId),
                   BranchHeaders(apikey));
  EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  if (!res || res->status != 200) return {};
  std::vector<Polled> out;
  const json answer = json::parse(res->body);
  // The at() calls throw when a field is absent or of another type, so a changed answer format
  // stops the test instead of passing as an empty value.
  for (const auto& d : answer.at("data")) {
    out.push_back(
        {d.at("id").get<int64_t>(), d.at("pktipoevento").get<std::string>(), d.at("info1").get<std::string>()});
  }
  return out;
}

// Reducing events to their refs lets one comparison check the content, the order and the number of
// events together.
std::vector<std::string> Refs(const std::vector<Polled>& events) {
  std::vector<std::string> refs;
  for (const auto& e : events) refs.push_back(e.ref);
  return refs;
}

const std::string kMatriz = kBranches[0].apikey, kNorte = kBranches[1].apikey, kSur = kBranches[2].apikey;

TEST(CloudSync, BranchesExchangeEventsInAscendingOrderAndPageByLastId) {
  CloudProcess cloud;
  auto c = cloud.Client();
  // The posts of the two branches are interleaved on purpose: only then do the comparisons below
  // show that ids rise in one sequence across branches and not in one per branch.
  int64_t m1 = PostEvent(*c, kMatriz, "M-1");
  int64_t n1 = PostEvent(*c, kNorte, "N-1");
  int64_t m2 = PostEvent(*c, kMatriz, "M-2");
  int64_t m3 = PostEvent(*c, kMatriz, "M-3");
  int64_t n2 = PostEvent(*c, kNorte, "N-2");
  EXPECT_LT(m1, n1);
  EXPECT_LT(n1, m2);
  EXPECT_LT(m3, n2);

  auto forNorte = Poll(*c, kNorte, 0);
  // ASSERT stops the test here if the list is shorter than three, which the accesses to elements 0
  // and 2 below depend on.
  ASSERT_EQ(Refs(forNorte), (std::vector<std::string>{"M-1", "M-2", "M-3"}));
  EXPECT_EQ(forNorte[0].id, m1);
  EXPECT_EQ(forNorte[2].id, m3);
  EXPECT_EQ(forNorte[0].info, EventXml("M-1")) << "the event document must come back byte for byte";
  EXPECT_EQ(Refs(Poll(*c, kMatriz, 0)), (std::vector<std::string>{"N-1", "N-2"}));

  // Paging: limit caps the answer, lastid continues after the last one applied.
  auto page1 = Poll(*c, kNorte, 0, 2);
  ASSERT_EQ(Refs(page1), (std::vector<std::string>{"M-1", "M-2"}));
  // The last id of page1 is m2, so the next page of up to 2 holds just M-3. Asking again from m3
  // gives an empty list, which is how a branch learns that it has caught up.
  EXPECT_EQ(Refs(Poll(*c, kNorte, page1.back().id, 2)), (std::vector<std::string>{"M-3"}));
  EXPECT_TRUE(Poll(*c, kNorte, m3).empty());

  // The answer names the polling branch.
  auto res = c->Get("/sync/api/v2/sync?limit=100&lastid=0", BranchHeaders(kSur));
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body).at("sucursal"), "Sur");
}

TEST(CloudSync, BranchNeverReceivesItsOwnEvents) {
  CloudProcess cloud;
  auto c = cloud.Client();
  // Each branch posts at least once and the posts are mixed, so every poll must drop its own
  // events from between those of others: Sur gets M-1, N-1, M-2 and neither S-1 nor S-2.
  for (const auto& [key, ref] : std::vector<std::pair<std::string, std::string>>{
           {kMatriz, "M-1"}, {kNorte, "N-1"}, {kSur, "S-1"}, {kMatriz, "M-2"}, {kSur, "S-2"}}) {
    PostEvent(*c, key, ref);
  }
  EXPECT_EQ(Refs(Poll(*c, kMatriz, 0)), (std::vector<std::string>{"N-1", "S-1", "S-2"}));
  EXPECT_EQ(Refs(Poll(*c, kNorte, 0)), (std::vector<std::string>{"M-1", "S-1", "M-2", "S-2"}));
  EXPECT_EQ(Refs(Poll(*c, kSur, 0)), (std::vector<std::string>{"M-1", "N-1", "M-2"}));
}

TEST(CloudSync, EventsAndStatusSurviveARestart) {
  CloudProcess cloud;
  int64_t first = 0;
  {
    // The inner block destroys this client before the restart; a new one is made afterwards for
    // the new process.
    auto c = cloud.Client();
    first = PostEvent(*c, kMatriz, "M-1");
    PostEvent(*c, kMatriz, "M-2");
    // Norte reports a failure in its status. Its description is a text that the test can look for
    // on the front page after the restart, which shows that the status was stored and not just
    // held in memory.
    auto res =
        c->Post("/sync/api/v2/sync/status", BranchHeaders(kNorte),
                R"({"received": {"failure": {"description": "antes del reinicio", "id": 9}}})", "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }
  cloud.Restart();
  auto c = cloud.Client();
  auto events = Poll(*c, kNorte, 0);
  ASSERT_EQ(Refs(events), (std::vector<std::string>{"M-1", "M-2"}));
  EXPECT_EQ(events[0].id, first);
  // events[1] is M-2, the highest id from before the restart. A counter that began again would
  // give M-3 a lower id, and branches that had already polled past it would never receive it.
  EXPECT_GT(PostEvent(*c, kMatriz, "M-3"), events[1].id) << "ids keep ascending across restarts";
  auto page = c->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("antes del reinicio"), std::string::npos);
}

TEST(CloudSync, ConcurrentPostersNeverMakeAPollerSkipAnEvent) {
  CloudProcess cloud;
  constexpr int kPerPoster = 40;
  // Two threads post for each of two branches, so writes race both within one branch and between
  // branches. Sur posts nothing and must therefore see all 4 x 40 = 160 events.
  const std::vector<std::string> posters = {kMatriz, kNorte, kMatriz, kNorte};
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (size_t p = 0; p < posters.size(); ++p) {
    // The index p is captured by value because the loop changes it while the threads run. The
    // other captures are references, which is sound because the threads are joined before those
    // variables go out of scope.
    threads.emplace_back([&, p] {
      auto c = cloud.Client();
      for (int i = 0; i < kPerPoster; ++i) PostEvent(*c, posters[p], "P" + std::to_string(p) + "-" + std::to_string(i));
      // Counted only after the last post of this thread was answered, so a full count means that
      // every post is over.
      ++done;
    });
  }
  // Sur follows along the way a branch does: small pages, lastid = last id received.
  auto c = cloud.Client();
  std::vector<Polled> seen;
  int64_t lastId = 0;
  // The deadline ends the loop if the posters get stuck or events keep arriving; the counts at the
  // end then fail.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // This must be read before the poll. Read afterwards, a last event could be stored between an
    // empty poll and the check, and the loop would end without it. In this order an empty page
    // after finished proves that nothing is left.
    bool finished = done == static_cast<int>(posters.size());
    auto page = Poll(*c, kSur, lastId, 7);
    for (const auto& e : page) seen.push_back(e);
    if (page.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      // From here on Sur never asks for lower ids again. If an event with id 11 became visible
      // before the one with id 10, a poll ending at 11 would lose 10 for good, and this is the
      // case the test tries to provoke.
      lastId = page.back().id;
    }
    if (finished && page.empty()) break;
  }
  for (auto& t : threads) t.join();
  std::set<std::string> refs;
  // Strictly rising ids rule out an event delivered twice or out of order. Together with 160
  // events seen and 160 distinct refs, nothing was skipped either.
  for (size_t i = 0; i < seen.size(); ++i) {
    refs.insert(seen[i].ref);
    if (i > 0) {
      EXPECT_LT(seen[i - 1].id, seen[i].id);
    }
  }
  EXPECT_EQ(seen.size(), posters.size() * kPerPoster);
  EXPECT_EQ(refs.size(), posters.size() * kPerPoster);
}

// What other branches receive: the refs of every stored event not of `apikey`.
std::vector<std::string> StoredRefsNotOf(httplib::Client& c, const std::string& apikey) {
  // The limit of 1000 is far above what the tests using this helper store, so one poll is the
  // whole list. Passing a branch that posted nothing gives everything stored.
  return Refs(Poll(c, apikey, 0, 1000));
}

TEST(CloudSync, ARepeatedIdempotencyKeyGetsTheFirstAnswerAndStoresNothing) {
  CloudProcess cloud;
  auto c = cloud.Client();
  // The double quotes are part of the key as it is sent, and so is each letter's case, as the post
  // with INST further down shows.
  const std::string key = "\"inst/2027-01-02T10:00:00Z/abc_1/7\"";
  auto first = PostEventAnswer(*c, kMatriz, "M-1", key);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 201) << first->body;
  for (int i = 0; i < 3; ++i) {
    auto again = PostEventAnswer(*c, kMatriz, "M-1", key);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 201);
    EXPECT_EQ(again->body, first->body) << "the first answer, byte for byte";
  }
  // Four posts were made with this key, yet one event is stored: the repeats were answered without
  // a new row.
  EXPECT_EQ(StoredRefsNotOf(*c, kSur), (std::vector<std::string>{"M-1"}));

  // The same body under another key, or the same key from another branch,
  // is another event; so is every post without a key.
  const int64_t firstId = json::parse(first->body).at("id").get<int64_t>();
  EXPECT_GT(PostEvent(*c, kMatriz, "M-1", "\"inst/2027-01-02T10:00:00Z/abc_1/8\""), firstId);
  EXPECT_GT(PostEvent(*c, kNorte, "M-1", key), firstId);
  PostEvent(*c, kMatriz, "M-1");
  PostEvent(*c, kMatriz, "M-1");
  // Five events by now: the first one, the one under key 8, the one from Norte and the two without
  // a key.
  EXPECT_EQ(StoredRefsNotOf(*c, kSur), (std::vector<std::string>(5, "M-1")));

  // Keys are compared byte for byte, and a key past the limit is refused.
  EXPECT_GT(PostEvent(*c, kMatriz, "M-1", "\"INST/2027-01-02T10:00:00Z/abc_1/7\""), firstId);
  auto tooLong = PostEventAnswer(*c, kMatriz, "M-2", std::string(1025, 'k'));
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->status, 400);
  // The sixth is the event under the upper-case key. The post with 1025 characters as its key was
  // refused and left nothing behind.
  EXPECT_EQ(StoredRefsNotOf(*c, kSur).size(), 6u);
}

TEST(CloudSync, KeysOutliveARestartAndAreForgottenAfterSevenDays) {
  CloudProcess cloud;
  auto c = cloud.Client();
  const int64_t kept = PostEvent(*c, kMatriz, "M-1", "k-kept");
  PostEvent(*c, kMatriz, "M-2", "k-aged");
  const int64_t old = PostEvent(*c, kMatriz, "M-3", "k-old");
  auto db = cloud.Db();
  // Moves the moment a key was received into the past, so the test need not wait for days. The
  // interval text is pasted into the SQL after a minus sign, while the key is bound as a
  // parameter.
  auto age = [&](const std::string& key, const std::string& interval) {
    ASSERT_TRUE(
        db->Exec("UPDATE claves_idempotencia SET recibido = NOW() - INTERVAL " + interval + " WHERE clave = ?", {key})
            .ok());
  };
  // The SQL subtracts from left to right: this is 6 days and 23 hours ago, just inside the seven
  // days. The next one is 7 days and 1 minute ago, just outside.
  age("k-kept", "6 DAY - INTERVAL 23 HOUR");
  age("k-aged", "7 DAY - INTERVAL 1 MINUTE");
  age("k-old", "30 DAY");

  // The ages are set before the restart because the start is what deletes old keys.
  cloud.Restart();
  c = cloud.Client();
  EXPECT_EQ(PostEvent(*c, kMatriz, "M-1", "k-kept"), kept);
  // Past seven days a key is new again.
  EXPECT_GT(PostEvent(*c, kMatriz, "M-2", "k-aged"), old);
  // Forgetting a key does not touch its event: M-2 from the first post is still there, and the
  // second post adds another one.
  EXPECT_EQ(StoredRefsNotOf(*c, kSur), (std::vector<std::string>{"M-1", "M-2", "M-3", "M-2"}));
  // The start deleted the keys past the horizon; the one posted again is there anew.
  auto left = db->Query("SELECT clave, evento > ? FROM claves_idempotencia ORDER BY clave", {std::to_string(old)});
  ASSERT_TRUE(left.ok());
  std::vector<std::string> rows;
  for (const auto& r : *left) rows.push_back(*r[0] + (*r[1] == "1" ? " new" : " first"));
  EXPECT_EQ(rows, (std::vector<std::string>{"k-aged new", "k-kept first"}));
}

TEST(CloudSync, PostsOfOneKeyAtOnceStoreOneEvent) {
  CloudProcess cloud;
  constexpr int kPosters = 8;
  std::vector<int64_t> ids(kPosters);
  std::vector<std::thread> threads;
  for (int p = 0; p < kPosters; ++p) {
    threads.emplace_back([&, p] {
      auto c = cloud.Client();
      // Each thread writes only its own element of ids, so no lock is needed, and the vector was
      // sized beforehand so that it never reallocates.
      ids[p] = PostEvent(*c, kMatriz, "M-1", "\"a la vez\"");
    });
  }
  for (auto& t : threads) t.join();
  // All eight posts must get the same id, including those that lost the race. One that got no
  // answer would leave a 0 here and make a second value.
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 1u);
  auto c = cloud.Client();
  EXPECT_EQ(StoredRefsNotOf(*c, kNorte), (std::vector<std::string>{"M-1"}));
}

TEST(CloudSync, UnknownOrMissingApiKeyIsRefusedWith401) {
  CloudProcess cloud;
  auto c = cloud.Client();
  PostEvent(*c, kMatriz, "M-1");
  // The three cases are an unknown key, no headers at all, and the key of Matriz in another letter
  // case, which must not match.
  for (const std::string key : {"no-such-key", "", "KEY-MATRIZ"}) {
    SCOPED_TRACE("key \"" + key + "\"");
    httplib::Headers h = key.empty() ? httplib::Headers{} : BranchHeaders(key);
    std::vector<httplib::Result> answers;
    answers.push_back(c->Get("/sync/api/v2/sync?limit=100&lastid=0", h));
    answers.push_back(c->Post("/sync/api/v2/sync", h, R"({"info": "<event/>"})", "application/json"));
    answers.push_back(c->Post("/sync/api/v2/sync/status", h, "{}", "application/json"));
    answers.push_back(c->Get("/sync/api/v2/esquema/custom", h));
    for (auto& res : answers) {
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      // With exceptions turned off, a body that is not JSON parses to a discarded value, and
      // contains() is then false: the check fails and shows the body instead of throwing.
      auto body = json::parse(res->body, nullptr, false);
      EXPECT_TRUE(body.contains("msg")) << res->body;
    }
  }
  // Nothing was stored by the refused post.
  EXPECT_EQ(Refs(Poll(*c, kNorte, 0)), (std::vector<std::string>{"M-1"}));
}

TEST(CloudSync, MalformedRequestsAreRefusedWithoutStoringAnything) {
  CloudProcess cloud;
  auto c = cloud.Client();
  struct Case {
    const char* what;
    std::function<httplib::Result()> send;
  };
  // The first lastid decodes to "1 OR 1", which starts with a valid number: the whole text has to
  // be a number, not just its beginning.
  std::vector<Case> cases = {
      {"event not JSON",
       [&] { return c->Post("/sync/api/v2/sync", BranchHeaders(kMatriz), "<event/>", "application/json"); }},
      {"event without info",
       [&] { return c->Post("/sync/api/v2/sync", BranchHeaders(kMatriz), R"({"tipo": "FAC"})", "application/json"); }},
      {"status not an object",
       [&] { return c->Post("/sync/api/v2/sync/status", BranchHeaders(kMatriz), "[1]", "application/json"); }},
      {"lastid not a number",
       [&] { return c->Get("/sync/api/v2/sync?limit=100&lastid=1%20OR%201", BranchHeaders(kNorte)); }},
      {"negative lastid", [&] { return c->Get("/sync/api/v2/sync?limit=100&lastid=-1", BranchHeaders(kNorte)); }},
      {"zero limit", [&] { return c->Get("/sync/api/v2/sync?limit=0&lastid=0", BranchHeaders(kNorte)); }},
  };
  for (auto& tc : cases) {
    auto res = tc.send();
    ASSERT_TRUE(res) << tc.what;
    EXPECT_EQ(res->status, 400) << tc.what << ": " << res->body;
  }
  EXPECT_TRUE(Poll(*c, kNorte, 0).empty());
}

// The HTTP worker posts {"rfc", "apikey"} with only Content-Type and reads
// "idubicacion" (an integer) from a 200 answer; anything else is a refusal.
TEST(CloudSync, ApiKeyValidAcceptsRegisteredPairsOnly) {
  CloudProcess cloud;
  auto c = cloud.Client();
  auto ask = [&](const std::string& body) {
    return c->Post("/sync/api/v2/sync/apikeyvalid", body, "application/json");
  };

  auto ok = ask(R"({"rfc": "BBB020202BB2", "apikey": "key-norte"})");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200) << ok->body;
  auto answer = json::parse(ok->body);
  // The type is checked separately because the JSON library compares numbers by value: 2.0 would
  // equal 2 in the next check, but the worker needs an integer.
  ASSERT_TRUE(answer.at("idubicacion").is_number_integer());
  EXPECT_EQ(answer.at("idubicacion"), 2);
  EXPECT_EQ(answer.at("nombre"), "Norte");

  auto lower = ask(R"({"rfc": "bbb020202bb2", "apikey": "key-norte"})");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, 200) << "an RFC is the same in any letter case";

  for (const char* refused :
       {R"({"rfc": "BBB020202BB2", "apikey": "key-matriz"})",  // another branch's key
        R"({"rfc": "BBB020202BB2", "apikey": "otra"})", R"({"rfc": "ZZZ", "apikey": "key-norte"})",
        R"({"rfc": "BBB020202BB2"})", R"({"rfc": "BBB020202BB2", "apikey": "KEY-NORTE"})", "no es json"}) {
    auto res = ask(refused);
    ASSERT_TRUE(res) << refused;
    EXPECT_NE(res->status, 200) << refused;
    EXPECT_GE(res->status, 400) << refused;
  }
}

// A batch as the cloud client sends it: each event's EventPOST with its
// key under "clave" (none when the key is empty).
std::string BatchBody(const std::vector<std::pair<std::string, std::string>>& refsAndKeys) {
  // Made an array explicitly, since an untouched JSON value is null and an empty list would
  // otherwise be sent as null instead of [].
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (const auto& [ref, key] : refsAndKeys) {
    nlohmann::ordered_json ev = {{"id", 0},        {"tipo", "FAC"},         {"numuser", "1"},
                                 {"numalm", "01"}, {"pc", "PC1"},           {"info", EventXml(ref)},
                                 {"pkinfo", ref},  {"fecha", "2024-03-07"}, {"hora", "12:05AM"}};
    if (!key.empty()) ev["clave"] = key;
    batch.push_back(std::move(ev));
  }
  return DumpJson(batch);
}

httplib::Result PostBatch(httplib::Client& c, const std::string& apikey, const std::string& body) {
  return c.Post("/sync/api/v2/sync/lote", BranchHeaders(apikey), body, "application/json");
}

// A failure gives an empty list after marking the test as failed, so callers check the size before
// they use an index.
std::vector<int64_t> BatchIds(const httplib::Result& res) {
  EXPECT_TRUE(res) << "no answer";
  if (!res) return {};
  EXPECT_EQ(res->status, 201) << res->body;
  if (res->status != 201) return {};
  return json::parse(res->body).at("ids").get<std::vector<int64_t>>();
}

std::string Key(int n) { return "\"inst/2027-01-02T10:00:00Z/abc_1/" + std::to_string(n) + "\""; }

TEST(CloudBatch, StoresInOrderAndAKeySeenBeforeStoresNothing) {
  CloudProcess cloud;
  auto c = cloud.Client();
  // Key 2 came before as a single post: the batch answers its id for it.
  const int64_t single = PostEvent(*c, kMatriz, "B-2", Key(2));
  // If single is 1, the ids could be 2, 1, 3, 3: the known key keeps its old id, new events get
  // rising ones, and the repeated key gets that of its first place.
  const std::vector<int64_t> ids =
      BatchIds(PostBatch(*c, kMatriz, BatchBody({{"B-1", Key(1)}, {"B-2", Key(2)}, {"B-3", Key(3)}, {"B-3", Key(3)}})));
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[1], single);
  EXPECT_GT(ids[0], single);
  EXPECT_GT(ids[2], ids[0]);
  EXPECT_EQ(ids[3], ids[2]) << "a key twice in one batch is one event";
  EXPECT_EQ(StoredRefsNotOf(*c, kSur), (std::vector<std::string>{"B-2", "B-1", "B-3"}));

  // The whole batch again (its answer was lost): the same ids, nothing stored;
  // events without a key are stored every time.
  EXPECT_EQ(
      BatchIds(PostBatch(*c, kMatriz, BatchBody({{"B-1", Key(1)}, {"B-2", Key(2)}, {"B-3", Key(3)}, {"B-3", Key(3)}}))),
      ids);
  EXPECT_EQ(BatchIds(PostBatch(*c, kMatriz, BatchBody({{"B-4", ""}, {"B-4", ""}}))).size(), 2u);
  EXPECT_EQ(StoredRefsNotOf(*c, kSur), (std::vector<std::string>{"B-2", "B-1", "B-3", "B-4", "B-4"}));
  // And a single post of a key the batch brought gets the batch's id.
  EXPECT_EQ(PostEvent(*c, kMatriz, "B-3", Key(3)), ids[2]);
}

// A batch is stored whole or not at all: a refusal names the first event
// refused, so the branch can send the ones before it.
TEST(CloudBatch, ARefusedEventStoresNothingAndIsNamedByItsPlace) {
  CloudProcess cloud;
  auto c = cloud.Client();
  // The batch starts out valid and is then damaged, so the two changes below are the only reasons
  // for a refusal.
  nlohmann::json batch = json::parse(BatchBody({{"R-1", Key(1)}, {"R-2", Key(2)}, {"R-3", Key(3)}, {"R-4", Key(4)}}));
  // Places count from 0. Events 2 and 3 are both bad and the answer must name 2, the first, so
  // that a branch knows events 0 and 1 can be sent.
  batch[2]["info"] = "<event type=\"FAC\"";  // no document
  batch[3].erase("info");
  auto res = PostBatch(*c, kMatriz, batch.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400) << res->body;
  EXPECT_EQ(json::parse(res->body).value("indice", -1), 2) << res->body;
  EXPECT_TRUE(Poll(*c, kSur, 0).empty());

  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // 501 is one event past the limit and is answered 413, unlike the malformed bodies, which get
  // 400.
  const std::vector<Case> cases = {
      {"not JSON", "[{", 400},
      {"an object, not a list", json::parse(BatchBody({{"R-1", Key(1)}}))[0].dump(), 400},
      {"empty list", "[]", 400},
      {"an item not an object", "[1]", 400},
      {"more than 500 events", BatchBody(std::vector<std::pair<std::string, std::string>>(501, {"R-5", ""})), 413},
      {"a key past the limit", BatchBody({{"R-6", std::string(1025, 'k')}}), 400},
  };
  for (const Case& tc : cases) {
    auto r = PostBatch(*c, kMatriz, tc.body);
    ASSERT_TRUE(r) << tc.what;
    EXPECT_EQ(r->status, tc.status) << tc.what << ": " << r->body;
  }
  EXPECT_TRUE(Poll(*c, kSur, 0).empty());
}

// Compressed bodies and answers, and a cloud started without batches or
// without gzip bodies, as the branches' fallbacks meet them.
TEST(CloudBatch, GzipBodiesAndAnswersAndTheOptionsThatTurnThemOff) {
  {
    CloudProcess cloud;
    auto c = cloud.Client();
    c->set_compress(true);  // the request body gzip-compressed
    EXPECT_EQ(BatchIds(PostBatch(*c, kMatriz, BatchBody({{"G-1", Key(1)}, {"G-2", Key(2)}}))).size(), 2u);
    c->set_compress(false);
    // With decompression off the polled body stays raw gzip, so just the status and the header are
    // checked. It is turned on again before the next poll, which has to parse JSON.
    c->set_decompress(false);  // the answer as it came on the wire
    httplib::Headers headers = BranchHeaders(kSur);
    headers.emplace("Accept-Encoding", "gzip");
    auto polled = c->Get("/sync/api/v2/sync?limit=100&lastid=0", headers);
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->status, 200);
    EXPECT_EQ(polled->get_header_value("Content-Encoding"), "gzip");
    c->set_decompress(true);
    EXPECT_EQ(StoredRefsNotOf(*c, kSur), (std::vector<std::string>{"G-1", "G-2"}));
    // Some KiB on the wire that decompress past the batch limit.
    c->set_compress(true);
    // The body is 64 MiB of blanks between brackets, which is valid JSON for an empty list. An
    // empty list gets 400, so the 413 shows that the size after decompression was what counted.
    auto bomb = PostBatch(*c, kMatriz, "[" + std::string(64 << 20, ' ') + "]");
    ASSERT_TRUE(bomb);
    EXPECT_EQ(bomb->status, 413) << bomb->body;
    c->set_compress(false);
    EXPECT_EQ(StoredRefsNotOf(*c, kSur).size(), 2u);
  }
  // The first process was destroyed with its block. Without batches the path answers 404, and
  // without gzip a compressed post gets 415; the plain single post at the end must still work, as
  // it is what a branch falls back to.
  CloudProcess plain(false, {"--no-batches", "--no-gzip"});
  auto c = plain.Client();
  auto batch = PostBatch(*c, kMatriz, BatchBody({{"P-1", Key(1)}}));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->status, 404);
  c->set_compress(true);
  auto compressed = PostEventAnswer(*c, kMatriz, "P-2", Key(2));
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->status, 415);
  c->set_compress(false);
  EXPECT_TRUE(Poll(*c, kSur, 0).empty());
  EXPECT_GT(PostEvent(*c, kMatriz, "P-3", Key(3)), 0);
}

}  // namespace
}  // namespace zurt::test
