/*
 * Supplies tests with the MySQL server, databases, directories and small file helpers they run on,
 * and cleans up in destructors. The environment names the server; the database helpers take it
 * from Mysql(), so the credentials are read in one place. A TempDatabase creates its database
 * through OpenServer(), hands out handles on it through Open(), and drops it at the end. Problems
 * found while setting up go to ReportFailure.
 */
#include "support/test_env.h"

#include "utils/log_files.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/net.h"
#include "platform/process.h"
#include "support/failure.h"

namespace zurt::test {
namespace fs = std::filesystem;

namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
// Shared by the whole process, so two databases made by one test still get different names.
std::atomic<int> counter{0};
}  // namespace

const MysqlServer& Mysql() {
  static const MysqlServer server = [] {
    MysqlServer s{Env("ZURT_TEST_MYSQL_HOST"), Env("ZURT_TEST_MYSQL_PORT"), Env("ZURT_TEST_MYSQL_USER"),
                  Env("ZURT_TEST_MYSQL_PASSWORD")};
    return s;
  }();
  // Checked on every call, outside the one-time initializer, so each test that needs the server
  // reports the failure and not just the first.
  if (server.port.empty())
    ReportFailure(Severity::Error, "ZURT_TEST_MYSQL_* not set: run the tests through scripts/test");
  return server;
}

TempDatabase::TempDatabase(const std::string& prefix) {
  std::string test = CurrentTestName();
  if (test.empty()) test = "x";
  std::string clean;
  // The cast matters because isalnum is undefined for a negative char, as UTF-8 bytes can be. For
  // example, "Ab/C-1" becomes "ab_c_1".
  for (char c : test) clean += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  // MySQL allows 64 characters in a database name; the cut leaves room for prefix, pid and
  // counter.
  if (clean.size() > 24) clean.resize(24);
  name_ = prefix + "_" + clean + "_" + std::to_string(CurrentProcessId()) + "_" + std::to_string(counter++);
  auto db = OpenServer();
  // A killed run can leave its database behind, and a reused pid could then produce the same name.
  auto r = db->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name_));
  auto c = db->Exec("CREATE DATABASE " + QuoteIdent(name_) + " CHARACTER SET utf8mb4");
  if (!c.ok()) ReportFailure(Severity::Error, c.error().message());
}

TempDatabase::~TempDatabase() {
  auto db = OpenServer();
  (void)db->Exec("DROP DATABASE IF EXISTS " + QuoteIdent(name_));
}

std::shared_ptr<DB> TempDatabase::Open() const {
  const auto& s = Mysql();
  auto r = OpenMYSQL(s.user, s.password, s.host, s.port, name_);
  if (!r.err.ok()) ReportFailure(Severity::Error, r.err.message());
  return r.db;
}

std::shared_ptr<DB> TempDatabase::OpenServer() {
  const auto& s = Mysql();
  auto r = OpenMYSQL(s.user, s.password, s.host, s.port, "");
  if (!r.err.ok()) ReportFailure(Severity::Error, r.err.message());
  return r.db;
}

std::string MakeMysqlUser(const std::string& name, const std::string& options) {
  const auto& s = Mysql();
  auto server = TempDatabase::OpenServer();
  // Making an existing user and granting again change nothing, so parallel tests may.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string account = "'" + name + "'@'" + host + "'";
    // An account that already exists keeps its options, so a different `options` needs a different
    // name.
    auto made = server->Exec("CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + s.password + "' " + options);
    if (!made.ok()) ReportFailure(Severity::Error, made.error().message());
    auto granted = server->Exec("GRANT ALL PRIVILEGES ON *.* TO " + account);
    if (!granted.ok()) ReportFailure(Severity::Error, granted.error().message());
  }
  return name;
}

std::shared_ptr<DB> TempDatabase::OpenAdmin() {
  const auto& s = Mysql();
  auto r = OpenMYSQL(MakeMysqlUser("zt_admin"), s.password, s.host, s.port, "");
  if (!r.err.ok()) ReportFailure(Severity::Error, r.err.message());
  return r.db;
}

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, fs::temp_directory_path()) {}

TempDir::TempDir(const std::string& prefix, const fs::path& parent) {
  std::random_device rd;
  for (int i = 0; i < 100; ++i) {
    fs::path p = parent / (prefix + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(rd() % 1000000));
    std::error_code ec;
    // False without an error when the name is already taken, so a clash just draws another number.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  ReportFailure(Severity::Error, "cannot create a temp directory");
}

TempDir::~TempDir() {
  // path_ is empty when the constructor found no directory to create.
  if (!Env("ZURT_KEEP_TMP").empty() || path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The log files the process holds belong to the directory left: dropped,
// as the programs do when they change directory.
ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) {
  fs::current_path(dir);
  CloseLogFiles();
}
ScopedCwd::~ScopedCwd() {
  // With an error code, a vanished old directory does not throw out of the destructor, and the
  // logs are still closed.
  std::error_code ec;
  fs::current_path(old_, ec);
  CloseLogFiles();
}

fs::path BinDir() { return ZURT_BIN_DIR; }
fs::path SourceDir() { return ZURT_SOURCE_DIR; }

std::string ReadFile(const fs::path& p) {
  // Binary keeps "\r\n" intact on Windows. A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

int FreePort() { return FreeLoopbackPort(); }

}  // namespace zurt::test
