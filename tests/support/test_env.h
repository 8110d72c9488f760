// What the tests need from their surroundings: the private MariaDB server
// that scripts/test starts (told through ZURT_TEST_MYSQL_* variables, read
// only here), fresh databases and working directories per test, and the
// paths of the built programs and the shipped files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "utils/db_mysql.h"

namespace zurt::test {

struct MysqlServer {
  std::string host, port, user, password;
};

// The server of scripts/test. Fails the calling test when the variables are missing.
const MysqlServer& Mysql();

// A database created for one test and dropped when the object goes away.
// The name is unique across processes: prefix + pid + counter.
class TempDatabase {
 public:
  explicit TempDatabase(const std::string& prefix = "zt");
  ~TempDatabase();
  const std::string& name() const { return name_; }
  // A pool on this database (OpenMYSQL with the server's credentials).
  std::shared_ptr<DB> Open() const;
  // A pool with no default database.
  static std::shared_ptr<DB> OpenServer();
  // A handle with no default database on a pool of its own (a second MySQL
  // user), for tests that watch or kill the connections of the process's
  // pool without borrowing from it.
  static std::shared_ptr<DB> OpenAdmin();

 private:
  std::string name_;
};

// Makes (when missing) the MySQL user `name` with the test user's password
// and rights, `options` (such as "WITH MAX_USER_CONNECTIONS 1") included;
// returns `name`. Its connections are told apart in the server's process
// list by their user.
std::string MakeMysqlUser(const std::string& name, const std::string& options = "");

// Sets the process's MySQL connection budget for one test and restores the
// previous one afterwards.
class ScopedMySQLBudget {
 public:
  explicit ScopedMySQLBudget(const MySQLBudget& budget) : old_(GetMySQLBudget()) { SetMySQLBudget(budget); }
  ~ScopedMySQLBudget() { SetMySQLBudget(old_); }

 private:
  MySQLBudget old_;
};

// A fresh directory under the system temp folder (or `parent`), removed on destruction
// unless ZURT_KEEP_TMP is set.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zt");
  TempDir(const std::string& prefix, const std::filesystem::path& parent);  // made in `parent`
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a callable with the working directory set to `dir`, restoring it after.
// Tests of code that writes ./logs or ./status use it; not thread-safe.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

std::filesystem::path BinDir();     // build/bin
std::filesystem::path SourceDir();  // repository root
std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace zurt::test
