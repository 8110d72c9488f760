// A MariaDB server of one test's own, for tests that must kill the server
// itself (the shared one of scripts/test serves every other test running
// in parallel). It gets a fresh data directory under a temp folder, a free
// port on 127.0.0.1, its socket there, and a user "zurt" with the shared
// server's password (made again at every start by an init file). Its flags
// are those of scripts/lib/mariadb.sh, except that commits are durable at
// each transaction (innodb_flush_log_at_trx_commit=1, the server's default).
//
//   PrivateMariaDB db;                   // installs and starts it
//   Branch b(db.Server());               // the branch's MySQL is this one
//   db.Kill();  db.Start();              // SIGKILL, then again on its data
//
// Linux only: it runs the Debian packages' mariadb-install-db and mariadbd.
// What goes wrong is told through support/failure.h, so the benchmarks use
// it as the tests do.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <pwd.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/failure.h"
#include "support/run_program.h"
#include "support/test_env.h"
#include "utils/db_mysql.h"

namespace zurt::test {

class PrivateMariaDB {
 public:
  // Its folder in the system temp folder, or in `parent` (such as a disk of a test's own).
  explicit PrivateMariaDB(const std::filesystem::path& parent = {})
      : dir_("zt-my", parent.empty() ? std::filesystem::temp_directory_path() : parent) {
    const std::filesystem::path data = dir_.path() / "data";
    server_ = {"127.0.0.1", std::to_string(FreePort()), "zurt", Mysql().password};
    WriteFile(dir_.path() / "init.sql", "CREATE USER IF NOT EXISTS 'zurt'@'127.0.0.1' IDENTIFIED BY '" +
                                            server_.password +
                                            "';\n"
                                            "GRANT ALL PRIVILEGES ON *.* TO 'zurt'@'127.0.0.1' WITH GRANT OPTION;\n");
    ProcessSpec install;
    install.program = "mariadb-install-db";
    install.args = {"--no-defaults",
                    "--datadir=" + data.string(),
                    "--tmpdir=" + dir_.path().string(),
                    "--user=" + user(),
                    "--auth-root-authentication-method=socket",
                    "--skip-test-db"};
    Outcome installed = RunProgram(install, std::chrono::seconds(180));
    if (installed.code == 0) Start();
    else ReportFailure(Severity::Fatal, "mariadb-install-db failed:\n" + installed.out + installed.err);
  }
  ~PrivateMariaDB() { Kill(); }
  PrivateMariaDB(const PrivateMariaDB&) = delete;
  PrivateMariaDB& operator=(const PrivateMariaDB&) = delete;

  const MysqlServer& Server() const { return server_; }
  // The server's process id, 0 while it is stopped.
  int Pid() const { return child_ ? child_->Pid() : 0; }

  // Starts the server on its data directory and waits (at most three
  // minutes: crash recovery on a loaded machine) until it takes the user's
  // connections. Fails the calling test when it does not.
  void Start() {
    ProcessSpec spec;
    spec.program = "/usr/sbin/mariadbd";
    const std::string d = dir_.path().string();
    spec.args = {"--no-defaults",
                 "--datadir=" + d + "/data",
                 "--socket=" + d + "/mysqld.sock",
                 "--port=" + server_.port,
                 "--bind-address=127.0.0.1",
                 "--pid-file=" + d + "/mysqld.pid",
                 "--tmpdir=" + d,
                 "--user=" + user(),
                 "--init-file=" + d + "/init.sql",
                 "--max-connections=500",
                 "--innodb-buffer-pool-size=64M",
                 "--innodb-flush-log-at-trx-commit=1",
                 "--skip-log-bin",
                 "--log-error=" + d + "/mysqld.log"};
    spec.in = spec.out = spec.err = Stdio::Null;
    auto child = StartProcess(spec);
    if (!child.ok()) return ReportFailure(Severity::Fatal, child.error().message());
    child_ = std::move(*child);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < until) {
      if (child_->TryWait()) break;
      OpenResult open = OpenMYSQL(server_.user, server_.password, server_.host, server_.port, "");
      if (open.err.ok() && open.db && open.db->Query("SELECT 1", {}).ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ReportFailure(Severity::Fatal, "the private MariaDB did not start:\n" + ReadFile(dir_.path() / "mysqld.log"));
  }

  // SIGKILL, as a power cut stops it; waits until it has ended.
  void Kill() {
    if (!child_) return;
    (void)child_->Kill();
    (void)child_->Wait();
    child_.reset();
  }

 private:
  // The account the test runs under (root must be named to be allowed).
  static std::string user() {
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_name : "root";
  }

  TempDir dir_;
  MysqlServer server_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace zurt::test
