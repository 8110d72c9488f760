// The operations view of a branch with its real workers, the real cloud and
// the built `zurtsync` beside them: a blocked event shows in the local API,
// in `zurtsync status`, in the metrics, on the cloud's dashboard and on the
// branch's own page in a browser; parking it lets the events behind it
// through in order; a requeued event that then succeeds clears it all.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "support/chromium.h"
#include "support/panel_section.h"
#include "support/run_program.h"
#include "e2e/harness.h"
#include "events/events.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
using test::Operator;
using test::Outcome;
namespace fs = std::filesystem;

// Drives one branch through a single long scenario in which every step builds on the state the
// step before left. The small builders above the test make insert-style documents whose ref is
// also the `nombre` value, so one short text such as L2 can be followed from the queue to the
// tables and the cloud. Client documents can be applied, while supplier documents fail for as long
// as their table is missing. The readers fetch the same block from the local API, the cloud's
// dashboard and the metrics. The ids l1 and r1, captured while both sides are blocked, tie the
// later checks together, so the sections cannot be reordered.
std::string Doc(const std::string& tbl, const std::string& key, const std::string& val, const std::string& ref) {
  return test::EventDoc("ALTA", ref).Write(tbl).Dbf(key, val).Keys({{key, val}}).Flds({{"nombre", ref}}).Xml();
}
std::string Cliente(const std::string& numcli, const std::string& ref) {
  return Doc("clientes", "numcli", numcli, ref);
}
std::string Proveedor(const std::string& numprov, const std::string& ref) {
  return Doc("provedor", "numprov", numprov, ref);
}

// A failed request is recorded without stopping the test. With no response the caller gets a null
// value, whose fields also read as null, so the comparison that follows fails too. The `false`
// argument turns off parse exceptions.
nlohmann::json Get(httplib::Client& api, const std::string& path) {
  auto res = api.Get(path);
  EXPECT_TRUE(res && res->status == 200) << path;
  return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

// The cloud dashboard's facts about the branch named `name` (GET /api/branches).
nlohmann::json Dashboard(const CloudProcess& cloud, const std::string& name) {
  auto res = cloud.Client()->Get("/api/branches");
  EXPECT_TRUE(res && res->status == 200);
  // Callers chain .at("blocked") on the result, and that throws on a null value, so the branch
  // must already be listed when this is called.
  if (!res) return nullptr;
  const nlohmann::json doc = nlohmann::json::parse(res->body);
  for (const auto& branch : doc.at("branches"))
    if (branch.at("name") == name) return branch;
  ADD_FAILURE() << "no branch " << name << " in " << res->body;
  return nullptr;
}

// The value of one sample of the metrics text, or -1 when it is missing.
long long Sample(const std::string& metrics, const std::string& series) {
  // The leading newline ties the match to the start of a line, and the trailing space stops it
  // from matching a longer series name. Both are skipped by the + 2: for series "a" in "\na 3" the
  // match is at 0 and the number starts at 3. stoll stops at the first character that is not part
  // of the number.
  const size_t at = metrics.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stoll(metrics.substr(at + series.size() + 2));
}

TEST(Operations, BlockedEventShowsEverywhereAndParkingLetsTheRestThroughInOrder) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  // The port is picked first because the configuration, the HTTP worker and the test's client must
  // all use the same one.
  const int port = test::FreePort();
  b.WriteConfig(std::to_string(port));
  const Operator zurtsync(b);

  // No engine yet and no database: the state cannot be read.
  Outcome unreadable = zurtsync({"status"});
  // Exit codes carry the result through the whole test: 1 for an unreadable state or a refused
  // command, 2 for a blocked location, 0 when events flow.
  EXPECT_EQ(unreadable.code, 1);
  EXPECT_EQ(std::count(unreadable.err.begin(), unreadable.err.end(), '\n'), 1) << unreadable.err;
  // The processes are still shown, and the location with why it cannot be read.
  EXPECT_NE(unreadable.out.find("Procesos\n"), std::string::npos) << unreadable.out;
  EXPECT_NE(unreadable.out.find("  zurtsync-eventos:      NO CORRE\n"), std::string::npos) << unreadable.out;
  EXPECT_NE(unreadable.out.find("  COLA ILEGIBLE: "), std::string::npos) << unreadable.out;

  b.StartHttp(port);
  // A fatal assertion inside a helper only leaves that helper, so this check is what stops the
  // test when starting the HTTP worker has failed.
  ASSERT_FALSE(HasFailure());
  httplib::Client api("127.0.0.1", port);
  auto& engine = b.Start("zurtsync-eventos");
  // The database did not exist before the engine ran, so the DROP below has to wait until the
  // engine reports that it has started.
  ASSERT_TRUE(test::WaitFor([&] { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }, 60s))
      << engine.Output();

  // A table the schema knows and the database lacks: its statements fail.
  ASSERT_TRUE(b.Db(cia).Exec("DROP TABLE provedor").ok());
  auto post = [&](const std::string& xml) -> int64_t {
    auto res = api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, xml, "application/xml");
    EXPECT_TRUE(res && res->status == 201);
    return res ? nlohmann::json::parse(res->body).value("id", int64_t{0}) : 0;
  };
  // The failing event goes first on each side so that good ones queue up behind it: L2 and L3
  // behind L1, and R2 behind R1. Posting in another order would leave nothing held back.
  const int64_t l1 = post(Proveedor("P1", "L1"));
  post(Cliente("00001", "L2"));
  post(Cliente("00002", "L3"));
  // Posted under another branch's key, these reach this branch as remote events.
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", Proveedor("P9", "R1")), 201);
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", Cliente("00003", "R2")), 201);

  // In the status, "sent" describes the local events and "received" the remote ones. A failure id
  // of 0 means that the side is not blocked.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        auto s = b.Status(cia);
        return !s.is_null() && s["sent"]["failure"]["id"] == l1 && s["received"]["failure"]["id"] != 0;
      },
      60s))
      << engine.Output();
  // Posting to the cloud yields only the HTTP code here, so the remote event's id is taken from
  // the status.
  const int64_t r1 = b.Status(cia)["received"]["failure"]["id"];

  // 1. The local API reads the file the engine keeps.
  auto one = Get(api, "/tolvane/v1/locations/key-matriz");
  EXPECT_EQ(one["sent"]["failure"]["id"], l1);
  EXPECT_EQ(one["received"]["failure"]["id"], r1);
  auto listing = Get(api, "/tolvane/v1/locations");
  EXPECT_EQ(listing["rows"][0]["status"]["sent"]["failure"]["id"], l1);

  // 2. zurtsync status, both forms.
  Outcome json = zurtsync({"status", "--json"});
  EXPECT_EQ(json.code, 2) << json.err;
  auto states = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(states.is_array() && states.size() == 1) << json.out;
  const auto& st = states[0];
  EXPECT_EQ(st["name"], cia.name);
  // Only the local events L1, L2 and L3 are counted; R1 and R2 are not part of this number.
  EXPECT_EQ(st["queued"], 3);
  EXPECT_EQ(st["unsent"], 0);
  EXPECT_EQ(st["parked"], 0);
  EXPECT_EQ(st["blocked"], true);
  EXPECT_EQ(st["http"], true);
  EXPECT_EQ(st["sent_failure"]["id"], l1);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(st["sent_failure"]["description"].get<std::string>().rfind("MYSQL: ", 0), 0u);
  EXPECT_EQ(st["received_failure"]["id"], r1);
  EXPECT_FALSE(st["received_failure"]["datetime"].get<std::string>().empty());
  EXPECT_TRUE(st["sent"].contains("id") && st["sent"].contains("datetime"));
  Outcome text = zurtsync({"status"});
  EXPECT_EQ(text.code, 2);
  EXPECT_NE(text.out.find("evento " + std::to_string(l1) + " desde"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(st["received_failure"]["description"].get<std::string>()), std::string::npos);
  // Neither output form may show the location's API key or the database password; the location
  // goes by its name.
  for (const Outcome* r : {&json, &text}) {
    EXPECT_EQ(r->out.find("key-matriz"), std::string::npos);
    EXPECT_EQ(r->out.find(test::Mysql().password), std::string::npos);
  }

  // 3. The metrics.
  auto scrape = [&] {
    // The checks in here run again on every scrape. A missing response gives an empty text, for
    // which Sample returns -1.
    auto res = api.Get("/tolvane/v1/metrics");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return std::string();
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(res->body.find("key-matriz"), std::string::npos);
    return res->body;
  };
  // The brace is left open on purpose, so a check can close it with "}" or first add a side, as in
  // {location="...",side="sent"}.
  const std::string label = "{location=\"" + cia.name + "\"";
  std::string metrics = scrape();
  EXPECT_EQ(Sample(metrics, "zurtsync_blocked" + label + ",side=\"sent\"}"), 1) << metrics;
  EXPECT_EQ(Sample(metrics, "zurtsync_blocked" + label + ",side=\"received\"}"), 1);
  EXPECT_EQ(Sample(metrics, "zurtsync_events_queued" + label + "}"), 3);
  // The three local posts each got a 201 from this API. The bound is a minimum, so further 201
  // answers do not break it.
  EXPECT_GE(Sample(metrics, "zurtsync_http_requests_total{code=\"201\"}"), 3);

  // 4. The cloud's dashboard, from the status the engine posts.
  nlohmann::json blocked;
  EXPECT_TRUE(test::WaitFor(
      [&] {
        blocked = Dashboard(cloud, "Matriz").at("blocked");
        return !blocked.at("sent").is_null() && !blocked.at("received").is_null();
      },
      10s))
      << blocked.dump();
  // The wait above does not end the test on a timeout, and reading "id" from a null side would
  // throw, hence this guard.
  if (!blocked.at("sent").is_null() && !blocked.at("received").is_null()) {
    EXPECT_EQ(blocked.at("sent").at("id"), l1);
    EXPECT_EQ(blocked.at("received").at("id"), r1);
    EXPECT_EQ(blocked.at("sent").at("description"), st["sent_failure"]["description"]);
  }

  // 5. The branch's own page, as a browser on a phone renders it.
  const test::TempDir work{"zurt-panel"};
  const std::string panel = "http://127.0.0.1:" + std::to_string(port) + "/tolvane/v1/panel";
  const std::string page = test::Chromium(panel, "--dump-dom", work, "412,915").out;
  const std::string section = test::PanelSection(page, cia.name);
  ASSERT_FALSE(section.empty()) << page;
  // The plain literals are wrapped in std::string because a braced list in a range-for needs one
  // element type.
  for (const std::string& shown :
       {std::string("data-estado=\"bloqueada\""), std::string("BLOQUEADA</span>"),
        "BLOQUEADO lado local (envio)</b>: evento #" + std::to_string(l1) + " desde",
        "BLOQUEADO lado remoto (recepcion)</b>: evento #" + std::to_string(r1) + " desde",
        std::string("<dt>Por aplicar</dt><dd><b>3</b></dd>"), std::string("<dt>Apartados</dt><dd><b>0</b></dd>"),
        std::string("<dt>Conflictos</dt><dd>sin datos</dd>")}) {
    EXPECT_NE(section.find(shown), std::string::npos) << shown << "\n" << section;
  }
  // Only the first 20 characters, "MYSQL: " and 13 more, have to appear unchanged in the page.
  EXPECT_NE(section.find(st["sent_failure"]["description"].get<std::string>().substr(0, 20)), std::string::npos);
  EXPECT_NE(page.find("Atencion: 1 ubicacion bloqueada"), std::string::npos) << page;
  EXPECT_NE(page.find("<dt>zurtsync-eventos</dt><dd><span class=\"ok\">corre</span>"), std::string::npos) << page;
  EXPECT_NE(page.find("http-equiv=\"refresh\" content=\"10\""), std::string::npos);
  EXPECT_EQ(page.find("key-matriz"), std::string::npos);
  EXPECT_EQ(page.find(test::Mysql().password), std::string::npos);
  const fs::path shot = work.path() / "panel.png";
  test::Chromium(panel, "--screenshot=" + shot.string(), work, "412,915");
  ASSERT_TRUE(fs::exists(shot));
  // These eight bytes are the PNG signature, so an empty file or one of another kind fails even
  // though it exists.
  EXPECT_EQ(test::ReadFile(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // ZURT_PANEL_SHOT=PATH keeps the picture (the README shows one).
  if (const char* keep = std::getenv("ZURT_PANEL_SHOT"))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  // Only the blocking event may be parked, and only with a reason.
  const std::string name = cia.name;
  // The refusals must run while both blocks still stand. Besides a wrong id and a missing reason,
  // they cover a location name that is not configured and a requeue of an event that has not been
  // parked. Each must exit with 1 and print exactly one line of error.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"park", name, "local", std::to_string(l1 + 1), "--reason", "x"},
                                             {"park", name, "remote", std::to_string(r1 + 1), "--reason", "x"},
                                             {"park", name, "local", std::to_string(l1)},
                                             {"park", "otra", "local", std::to_string(l1), "--reason", "x"},
                                             {"requeue", name, std::to_string(l1)}}) {
    Outcome refused = zurtsync(args);
    EXPECT_EQ(refused.code, 1) << args[2];
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  }
  EXPECT_NE(zurtsync({"park", name, "local", std::to_string(l1 + 1), "--reason", "x"})
                .err.find("lo bloquea el evento " + std::to_string(l1)),
            std::string::npos);

  // The command's "local" is the side the status calls "sent", and "remote" is "received", so l1
  // goes with the first and r1 with the second.
  Outcome parkLocal = zurtsync({"park", name, "local", std::to_string(l1), "--reason", "proveedor dado de baja"});
  ASSERT_EQ(parkLocal.code, 0) << parkLocal.err;
  Outcome parkRemote = zurtsync({"park", name, "remote", std::to_string(r1), "--reason", "documento corrupto"});
  ASSERT_EQ(parkRemote.code, 0) << parkRemote.err;
  Outcome listed = zurtsync({"parked"});
  EXPECT_EQ(listed.code, 0);
  EXPECT_NE(listed.out.find("local  " + std::to_string(l1)), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("remote  " + std::to_string(r1)), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("proveedor dado de baja"), std::string::npos);

  // The events behind both go through, in order, and everything clears.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        auto s = b.Status(cia);
        // Three rows are the two local clients plus the remote one, 00003. The other branch gets
        // two events, L2 and L3, because the parked L1 is not sent.
        return b.Value(cia, "SELECT COUNT(*) FROM clientes") == "3" &&
               test::CloudEventsFor(cloud, "key-norte").size() == 2 && s["sent"]["failure"]["id"] == 0 &&
               s["received"]["failure"]["id"] == 0;
      },
      60s))
      << engine.Output();
  std::vector<std::string> sent;
  for (const auto& xml : test::CloudEventsFor(cloud, "key-norte")) sent.push_back(ParseEventXML(xml)->Ref);
  EXPECT_EQ(sent, (std::vector<std::string>{"L2", "L3"}));
  // R2 came after R1, so a success id above r1 shows that the remote side moved past the parked
  // event.
  EXPECT_GT(b.Status(cia)["received"]["success"]["id"], r1);
  EXPECT_EQ(b.Value(cia, "SELECT GROUP_CONCAT(numcli ORDER BY numcli) FROM clientes"), "00001,00002,00003");
  // The stored document is compared with a freshly built one, so the builder must give identical
  // text for identical arguments.
  EXPECT_EQ(b.Value(cia, "SELECT xml FROM eventos_apartados WHERE side = 'remote'"), Proveedor("P9", "R1"));
  EXPECT_EQ(Get(api, "/tolvane/v1/locations/key-matriz")["received"]["failure"]["id"], 0);
  Outcome flowing = zurtsync({"status", "--json"});
  // Parked events do not count as a block: the code is 0 although two, L1 and R1, are set aside.
  EXPECT_EQ(flowing.code, 0) << flowing.out;
  auto after = nlohmann::json::parse(flowing.out, nullptr, false);
  EXPECT_EQ(after[0]["blocked"], false);
  EXPECT_EQ(after[0]["parked"], 2);
  metrics = scrape();
  EXPECT_EQ(Sample(metrics, "zurtsync_blocked" + label + ",side=\"sent\"}"), 0) << metrics;
  EXPECT_EQ(Sample(metrics, "zurtsync_blocked" + label + ",side=\"received\"}"), 0);
  EXPECT_EQ(Sample(metrics, "zurtsync_events_parked" + label + "}"), 2);
  EXPECT_TRUE(test::WaitFor(
      [&] {
        // Inside this lambda `b` is the dashboard's "blocked" object and hides the Branch of the
        // same name.
        auto b = Dashboard(cloud, "Matriz").at("blocked");
        return b.at("sent").is_null() && b.at("received").is_null();
      },
      10s))
      << Dashboard(cloud, "Matriz").dump();
  for (const char* line :
       {"apartado por el operador. Motivo: proveedor dado de baja", "apartado por el operador, no se aplica"}) {
    EXPECT_NE(b.Log("services").find(line), std::string::npos) << line;
  }

  // Requeued, the local event blocks again at the end of the queue, then
  // applies once its table exists, and the block clears everywhere.
  Outcome requeued = zurtsync({"requeue", name, std::to_string(l1)});
  ASSERT_EQ(requeued.code, 0) << requeued.err;
  // The requeued event gets a new id, printed after " como ", which is six characters long. The
  // old id l1 no longer identifies it in the queue.
  const int64_t again = std::stoll(requeued.out.substr(requeued.out.find(" como ") + 6));
  EXPECT_GT(again, l1);
  ASSERT_TRUE(test::WaitFor([&] { return b.Status(cia)["sent"]["failure"]["id"] == again; }, 40s));
  EXPECT_EQ(zurtsync({"status"}).code, 2);
  // The two columns are the ones the supplier document fills: its key and `nombre`. No further
  // command is given, so the engine has to retry the blocked event by itself.
  ASSERT_TRUE(b.Db(cia).Exec("CREATE TABLE provedor (numprov varchar(10) PRIMARY KEY, nombre varchar(60))").ok());
  ASSERT_TRUE(test::WaitFor(
      [&] {
        return b.Value(cia, "SELECT nombre FROM provedor") == "L1" && b.Status(cia)["sent"]["failure"]["id"] == 0;
      },
      40s))
      << engine.Output();
  EXPECT_EQ(zurtsync({"status"}).code, 0);
  EXPECT_EQ(Get(api, "/tolvane/v1/locations/key-matriz")["sent"]["failure"]["id"], 0);
  EXPECT_EQ(Sample(scrape(), "zurtsync_blocked" + label + ",side=\"sent\"}"), 0);
  // Requeuing took L1 out of the parked events, which leaves only R1.
  EXPECT_EQ(Sample(scrape(), "zurtsync_events_parked" + label + "}"), 1);
  EXPECT_TRUE(test::WaitFor([&] { return Dashboard(cloud, "Matriz").at("blocked").at("sent").is_null(); }, 10s));
}

}  // namespace
}  // namespace zurt
