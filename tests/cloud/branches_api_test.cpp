// GET /api/branches, the facts behind the dashboard: contact per branch and
// its loss, events posted and waiting, the per-minute counts and the event
// that blocks a side, all with one time format.
#include <gtest/gtest.h>

#include <numeric>

#include "support/cloud_process.h"
#include "utils/clock.h"

namespace zurt::test {
namespace {

using nlohmann::json;

// The service reads a branch's API key from this header, so the key chosen here decides which
// branch a request counts for.
httplib::Headers Key(const std::string& apikey) { return {{"X-Apikey", apikey}}; }

// The checks are EXPECT because a function that returns a value cannot use ASSERT. With no answer
// at all it returns an empty object, so the next lookup of "branches" throws and fails the test
// instead of reading a null result.
json Branches(httplib::Client& c) {
  auto res = c.Get("/api/branches");
  EXPECT_TRUE(res);
  if (!res) return json::object();
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_NE(res->get_header_value("Content-Type").find("application/json"), std::string::npos);
  return json::parse(res->body);
}

// The reference points into `doc`, so the document must outlive it: callers keep it in a local
// variable and never pass a temporary. An unknown name throws, and gtest reports that as a failure
// along with the whole document.
const json& Named(const json& doc, const std::string& name) {
  for (const auto& b : doc.at("branches")) {
    if (b.at("name") == name) return b;
  }
  throw std::runtime_error("no branch " + name + " in " + doc.dump());
}

// Every time the document carries, at any depth, must be RFC 3339.
void ExpectRFC3339Times(const json& j, const std::string& path = "") {
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      // An empty string passes because it stands for a time that does not exist, like the
      // "datetime" of a failure with id 0 in the status posted below.
      if (value.is_string() && (key == "datetime" || key == "generated_at" || key == "since") &&
          !value.get<std::string>().empty()) {
        EXPECT_TRUE(ParseRFC3339(value.get<std::string>())) << path << "." << key << " = " << value;
      }
      // Strings, numbers and nulls match neither branch of the next call, which ends the
      // recursion. The path grows on the way down, so a bad time is reported as, for example,
      // ".branches[].last_contact.datetime".
      ExpectRFC3339Times(value, path + "." + key);
    }
  } else if (j.is_array()) {
    for (const auto& item : j) ExpectRFC3339Times(item, path + "[]");
  }
}

TEST(CloudBranchesApi, ContactLagPerMinuteAndBlockingEventPerBranch) {
  // A limit of 3 seconds lets the test wait for a branch to fall silent, but everything up to the
  // first reading must fit within it, or Matriz and Norte would already be out of contact.
  CloudProcess cloud(false, {"--contact-limit", "3"});
  auto c = cloud.Client();
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto res = c->Post("/sync/api/v2/sync", Key("key-matriz"),
                       R"({"tipo": "FAC", "info": "<event time=\"20240307140509\"></event>", "pkinfo": "F-)" +
                           std::to_string(i) + "\"}",
                       "application/json");
    ASSERT_TRUE(res && res->status == 201);
    // The ids come from the answers, so the test does not depend on where the cloud starts
    // numbering.
    ids.push_back(json::parse(res->body).at("id").get<int64_t>());
  }
  // Norte applied Matriz's first event and is stuck on the second.
  const std::string since = "2024-03-07T10:00:06-06:00";
  // Ids under "sent" belong to the branch's own queue, so 4711 need not exist in the cloud, while
  // those under "received" are the cloud's. A failure with id 0 means that side is not blocked,
  // which is why "blocked.sent" must come out null below.
  json status = {{"sent",
                  {{"success", {{"id", 4711}, {"datetime", "2024-03-07T10:00:00-06:00"}}},
                   {"failure", {{"id", 0}, {"datetime", ""}, {"description", ""}}}}},
                 {"received",
                  {{"success", {{"id", ids[0]}, {"datetime", "2024-03-07T10:00:05-06:00"}}},
                   {"failure", {{"id", ids[1]}, {"datetime", since}, {"description", "Error 1062: <dup>"}}}}},
                 {"conflicts", 2}};
  auto posted = c->Post("/sync/api/v2/sync/status", Key("key-norte"), status.dump(), "application/json");
  ASSERT_TRUE(posted && posted->status == 200);

  json doc = Branches(*c);
  ExpectRFC3339Times(doc);
  EXPECT_TRUE(ParseRFC3339(doc.at("generated_at").get<std::string>()));
  EXPECT_EQ(doc.at("contact_limit_seconds"), 3);
  ASSERT_EQ(doc.at("branches").size(), kBranches.size());
  // The test keys used here share the prefix "key-", so one search through the whole text covers
  // them.
  EXPECT_EQ(doc.dump().find("key-"), std::string::npos) << "no API key may be shown";

  const json& matriz = Named(doc, "Matriz");
  EXPECT_EQ(matriz.at("contact"), "en contacto");
  EXPECT_EQ(matriz.at("in_contact"), true);
  EXPECT_LE(matriz.at("last_contact").at("age_seconds").get<int>(), 3);
  EXPECT_EQ(matriz.at("events_received"), 3);
  EXPECT_EQ(matriz.at("last_event").at("id"), ids[2]);
  const auto perMinute = matriz.at("received_per_minute").get<std::vector<int64_t>>();
  ASSERT_EQ(perMinute.size(), 60u);
  // Posted just now: in the current minute, or the one before if it just turned.
  EXPECT_EQ(perMinute[59] + perMinute[58], 3);
  // The sum over the full hour shows that the three events are counted once and that no other
  // minute holds anything.
  EXPECT_EQ(std::accumulate(perMinute.begin(), perMinute.end(), int64_t{0}), 3);
  // A branch does not wait for its own events: the three stored ones are all Matriz's, so its
  // count is 0 while Sur, which has received nothing, has 3.
  EXPECT_EQ(matriz.at("events_waiting"), 0);
  EXPECT_TRUE(matriz.at("status").is_null());
  EXPECT_TRUE(matriz.at("blocked").at("sent").is_null());
  EXPECT_TRUE(matriz.at("blocked").at("received").is_null());

  const json& norte = Named(doc, "Norte");
  EXPECT_EQ(norte.at("contact"), "en contacto");
  EXPECT_EQ(norte.at("events_received"), 0);
  EXPECT_TRUE(norte.at("last_event").is_null());
  // The position is the last event Norte reported as applied, ids[0]. That leaves ids[1] and
  // ids[2] waiting, and the blocked event is still one of them.
  EXPECT_EQ(norte.at("position"), ids[0]);
  EXPECT_EQ(norte.at("events_waiting"), 2) << "Matriz's events after the one Norte applied";
  // The list leaves out the branch itself and keeps origins with nothing waiting, so Sur must
  // appear with 0.
  EXPECT_EQ(norte.at("waiting_by_origin"),
            json::parse(R"([{"name": "Matriz", "count": 2}, {"name": "Sur", "count": 0}])"));
  EXPECT_EQ(norte.at("status").at("sent").at("success").at("id"), 4711);
  EXPECT_EQ(norte.at("conflicts"), 2) << "the conflicts of its last day, as it posted them";
  EXPECT_TRUE(matriz.at("conflicts").is_null()) << "no status, no count";
  EXPECT_TRUE(norte.at("blocked").at("sent").is_null());
  const json& blocking = norte.at("blocked").at("received");
  EXPECT_EQ(blocking.at("id"), ids[1]);
  EXPECT_EQ(blocking.at("description"), "Error 1062: <dup>");
  EXPECT_EQ(blocking.at("since"), since);
  // The age runs from the time the branch posted, not from when the status arrived. Arrival was a
  // moment ago and would give a few seconds, far below an hour.
  EXPECT_GT(blocking.at("age_seconds").get<int64_t>(), 3600) << "since a past date";

  const json& sur = Named(doc, "Sur");
  EXPECT_EQ(sur.at("contact"), "sin contacto") << "never heard from";
  EXPECT_EQ(sur.at("in_contact"), false);
  EXPECT_TRUE(sur.at("last_contact").is_null());
  EXPECT_EQ(sur.at("events_waiting"), 3);

  // Matriz keeps polling, Norte goes quiet: past the limit only Norte is out
  // of contact, and its blocking event still shows.
  json later;
  // The steady clock keeps the wait unaffected by changes to the system time. If Norte never drops
  // out, the loop ends after 20 seconds and the assertion after it fails with the last document.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // This poll renews Matriz's contact about four times a second. Without it Matriz would pass
    // the 3 second limit together with Norte, and the test could not tell them apart.
    auto poll = c->Get("/sync/api/v2/sync?limit=100&lastid=0", Key("key-matriz"));
    ASSERT_TRUE(poll && poll->status == 200);
    later = Branches(*c);
    if (Named(later, "Norte").at("contact") == "sin contacto") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(Named(later, "Norte").at("contact"), "sin contacto") << later.dump(2);
  EXPECT_EQ(Named(later, "Norte").at("in_contact"), false);
  EXPECT_GT(Named(later, "Norte").at("last_contact").at("age_seconds").get<int>(), 3);
  // Silence does not clear the last posted status, so the event that blocks Norte must still be
  // reported.
  EXPECT_EQ(Named(later, "Norte").at("blocked").at("received").at("id"), ids[1]);
  EXPECT_EQ(Named(later, "Matriz").at("contact"), "en contacto");

  // Any request from a branch is contact: a poll brings Norte back, and
  // checking its API key brings Sur in. A wrong key counts for nobody.
  auto norteAgain = c->Get("/sync/api/v2/sync?limit=1&lastid=" + std::to_string(ids[0]), Key("key-norte"));
  ASSERT_TRUE(norteAgain && norteAgain->status == 200);
  // Here the key travels in the JSON body and not in the X-Apikey header, so contact has to be
  // credited from the body as well.
  auto check =
      c->Post("/sync/api/v2/sync/apikeyvalid", R"({"rfc": "ccc030303cc3", "apikey": "key-sur"})", "application/json");
  ASSERT_TRUE(check && check->status == 200);
  auto wrong = c->Get("/sync/api/v2/sync", Key("key-nadie"));
  ASSERT_TRUE(wrong && wrong->status == 401);
  json back = Branches(*c);
  EXPECT_EQ(Named(back, "Norte").at("contact"), "en contacto");
  EXPECT_EQ(Named(back, "Sur").at("contact"), "en contacto");
  // Sur's last contact was null until now, so an age of 0 can only come from the key check just
  // made.
  EXPECT_EQ(Named(back, "Sur").at("last_contact").at("age_seconds"), 0);
}

// Sur's event is the only thing posted before the restart, so any contact shown afterwards must
// have been read back from storage.
TEST(CloudBranchesApi, PostedEventsAndStatusesCountAsContactAfterARestart) {
  CloudProcess cloud;
  auto c = cloud.Client();
  auto res = c->Post("/sync/api/v2/sync", Key("key-sur"),
                     R"({"tipo": "ENT", "info": "<event time=\"20240307140509\"></event>"})", "application/json");
  ASSERT_TRUE(res && res->status == 201);
  // The client made before the restart is used again afterwards, so the service has to come back
  // on the same port.
  cloud.Restart();
  // Polls are only remembered in memory; what the branch posted is stored.
  json doc = Branches(*c);
  const json& sur = Named(doc, "Sur");
  EXPECT_EQ(sur.at("contact"), "en contacto");
  // With no polls remembered, the stored event is the only trace of Sur, so both times must be the
  // same one.
  EXPECT_EQ(sur.at("last_contact").at("datetime"), sur.at("last_event").at("datetime"));
  EXPECT_EQ(Named(doc, "Matriz").at("contact"), "sin contacto");
}

}  // namespace
}  // namespace zurt::test
