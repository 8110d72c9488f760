/*
 * Sets up one branch in a folder of its own, runs the real programs there and reads back what they
 * leave in logs, status files, the ERP journal and the database. A test adds its companies, writes
 * the configuration from them and then starts the workers, so a company added later needs the
 * configuration written again. The free functions post to the reference cloud and page through
 * what it would hand a given key. Failures are mostly recorded as test failures while the helper
 * still returns, so callers check before relying on the result.
 */
#include "e2e/harness.h"

#include <fstream>
#include <sstream>

#include "qelvan/qelvan.h"
#include "support/event_doc.h"
#include "utils/clock.h"

namespace zurt::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string CloudHost(const CloudProcess& cloud) { return "http://127.0.0.1:" + std::to_string(cloud.port()); }

// The schema is written before the restart, so the cloud comes up with it already in place.
void ServeFullSchema(CloudProcess& cloud) {
  WriteFile(cloud.dir() / "custom.json", ReadFile(SourceDir() / "schemas" / "esquemazurt.json"));
  cloud.Restart();
}

// Returns the HTTP status, or 0 when the document cannot be built or no answer comes, so a
// comparison with 201 fails in both cases.
int PostToCloud(const CloudProcess& cloud, const std::string& apikey, const std::string& eventxml) {
  auto post = MakeEventPOST(eventxml);
  EXPECT_TRUE(post.ok()) << post.error().message();
  if (!post.ok()) return 0;
  auto res =
      cloud.Client()->Post("/sync/api/v2/sync", {{"x-ApiKey", apikey}}, post->ToJSON().dump(), "application/json");
  return res ? res->status : 0;
}

std::vector<std::string> CloudEventsFor(const CloudProcess& cloud, const std::string& apikey) {
  std::vector<std::string> out;
  for (data& d : CloudRecordsFor(cloud, apikey)) out.push_back(std::move(d.Info1));
  return out;
}

// Pages with the last record's Id as the cursor: after a page ending at Id 3 the next request asks
// for lastid=3. An empty page ends the loop; a failed request records a test failure and returns
// what was gathered so far.
std::vector<data> CloudRecordsFor(const CloudProcess& cloud, const std::string& apikey) {
  std::vector<data> out;
  int64_t after = 0;
  for (;;) {
    auto res =
        cloud.Client()->Get("/sync/api/v2/sync?limit=1000&lastid=" + std::to_string(after), {{"x-ApiKey", apikey}});
    EXPECT_TRUE(res && res->status == 200);
    if (!res || res->status != 200) return out;
    auto page = ParseEventGET(res->body);
    EXPECT_TRUE(page.ok());
    if (!page.ok() || page->Data.empty()) return out;
    for (data& d : page->Data) {
      after = d.Id;
      out.push_back(std::move(d));
    }
  }
}

std::string ClienteDoc(int numcli, const std::string& ref) { return CustomerDoc(std::to_string(numcli), ref, ref); }

// Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// --- Branch ---

Branch::Branch() : server_(Mysql()) { fs::create_directories(Dir() / "dbf"); }

Branch::Branch(const MysqlServer& server) : server_(server), ownServer_(true) { fs::create_directories(Dir() / "dbf"); }

Branch::~Branch() {
  workers_.clear();  // processes first: they use the databases
  pools_.clear();
}

// The name is settled first because the default folder is built from it. On a server of the test's
// own the names run zte_1, zte_2 and so on, and Db creates the database on first use. A dirDBF
// given by the caller is not created here.
const CiaSpec& Branch::AddCia(CiaSpec spec) {
  if (spec.name.empty() && ownServer_) {
    spec.name = "zte_" + std::to_string(cias_.size() + 1);
  } else if (spec.name.empty()) {
    databases_.push_back(std::make_unique<TempDatabase>("zte"));
    spec.name = databases_.back()->name();
  }
  if (spec.dirDBF.empty()) {
    spec.dirDBF = (Dir() / "dbf" / spec.name).string();
    fs::create_directories(spec.dirDBF);
  }
  cias_.push_back(std::move(spec));
  return cias_.back();
}

void Branch::WriteConfig(const std::string& portsrv, const nlohmann::ordered_json& mysql,
                         const nlohmann::ordered_json& settings) {
  const MysqlServer& m = server_;
  nlohmann::ordered_json cias = nlohmann::ordered_json::array();
  for (const CiaSpec& c : cias_) {
    cias.push_back({{"name", c.name},
                    {"dirdbf", c.dirDBF},
                    {"apihost", c.apiHost},
                    {"apikey", c.apiKey},
                    {"plugins", c.plugins},
                    {"zurtnubeconcentradora", c.hub}});
  }
  nlohmann::ordered_json config = {
      {"portsrv", portsrv},
      {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
      {"cias", cias}};
  // Overrides go in last and replace defaults of the same key; anything but an object, such as
  // null, changes nothing.
  if (mysql.is_object())
    for (const auto& [key, value] : mysql.items()) config["mysql"][key] = value;
  if (settings.is_object())
    for (const auto& [key, value] : settings.items()) config[key] = value;
  WriteFile(Dir() / "config.json", config.dump(2));
}

// Each worker is held by pointer, so a returned reference stays good when later starts grow the
// list.
Worker& Branch::Start(const std::string& program, std::vector<std::string> args) {
  workers_.push_back(std::make_unique<Worker>(Dir(), program, std::move(args)));
  return *workers_.back();
}

Worker& Branch::StartEngine() {
  // The log outlives a worker, so a restart must wait for a new line: with one start already
  // logged, it waits for the second.
  const size_t before = Count(Log("services"), "Servicio Arrancado");
  Worker& engine = Start("zurtsync-eventos");
  if (!WaitFor([&] { return Count(Log("services"), "Servicio Arrancado") > before; }, 60s))
    ADD_FAILURE() << "the engine did not start:\n" << engine.Output();
  return engine;
}

Worker& Branch::StartHttp(int port, std::chrono::seconds limit) {
  Worker& http = Start("zurtsync-http");
  httplib::Client api("127.0.0.1", port);
  auto answers = [&] {
    auto r = api.Get("/tolvane/v1/hello");
    return r && r->status == 200;
  };
  if (!WaitFor(answers, limit)) ADD_FAILURE() << "zurtsync-http did not answer:\n" << http.Output();
  return http;
}

std::string Branch::Log(const std::string& kind) const {
  fs::path p = Dir() / "logs" / (LocalDate(Clock::now()) + "." + kind + ".log");
  return fs::exists(p) ? ReadFile(p) : std::string();
}

// A missing or half-written file gives null rather than an error, so a test can poll this until
// the value it wants appears.
nlohmann::json Branch::Status(const CiaSpec& cia) const {
  fs::path p = Dir() / "status" / (cia.name + ".json");
  if (!fs::exists(p)) return nullptr;
  auto doc = nlohmann::json::parse(ReadFile(p), nullptr, false);
  return doc.is_discarded() ? nlohmann::json() : doc;
}

std::vector<nlohmann::json> Branch::Journal(const CiaSpec& cia) const {
  std::vector<nlohmann::json> out;
  std::ifstream in(fs::path(cia.dirDBF) / "razad-journal.jsonl");
  // A line that does not parse, such as one still being written, is skipped.
  for (std::string line; std::getline(in, line);) {
    auto doc = nlohmann::json::parse(line, nullptr, false);
    if (!doc.is_discarded()) out.push_back(std::move(doc));
  }
  return out;
}

// Keeps one pool per company name. The first call connects to the server to create the database if
// needed, then opens the pool on it.
DB& Branch::Db(const CiaSpec& cia) {
  for (auto& [name, pool] : pools_)
    if (name == cia.name) return *pool;
  const MysqlServer& m = server_;
  OpenResult server = OpenMYSQL(m.user, m.password, m.host, m.port, "");
  EXPECT_TRUE(server.err.ok()) << server.err.message();
  if (server.db) (void)server.db->Exec("CREATE DATABASE IF NOT EXISTS " + QuoteIdent(cia.name));
  OpenResult pool = OpenMYSQL(m.user, m.password, m.host, m.port, cia.name);
  EXPECT_TRUE(pool.err.ok()) << pool.err.message();
  pools_.emplace_back(cia.name, pool.db);
  return *pools_.back().second;
}

// A failed query, no rows and a NULL all give the same empty text, which suits polling; Column
// records a failed query as a test failure instead.
std::string Branch::Value(const CiaSpec& cia, const std::string& sql) {
  auto rows = Db(cia).Query(sql, {});
  if (!rows.ok() || rows->empty() || rows->front().empty() || !rows->front()[0]) return "";
  return *rows->front()[0];
}

std::vector<std::string> Branch::Column(const CiaSpec& cia, const std::string& sql) {
  auto rows = Db(cia).Query(sql, {});
  EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().message();
  std::vector<std::string> out;
  if (rows.ok())
    for (const SqlRow& r : *rows) out.push_back(r.empty() || !r[0] ? "NULL" : *r[0]);
  return out;
}

// Copies the program in beside config.json; copy_file throws if one is already there, so make one
// Operator per branch.
Operator::Operator(const Branch& b) : exe(b.Dir() / "zurtsync") {
  std::filesystem::copy_file(BinDir() / "zurtsync", exe);
}

Outcome Operator::operator()(std::vector<std::string> args) const {
  ProcessSpec spec;
  spec.program = exe.string();
  spec.args = std::move(args);
  // Runs outside the branch's folder, so the command cannot find its configuration through the
  // current directory.
  spec.workingDir = std::filesystem::temp_directory_path().string();
  return RunProgram(spec, std::chrono::seconds(60));
}

}  // namespace zurt::test
