// Command line of zurtsync-cloud.
//
// ParseOptions turns the arguments (without the program name) into an
// `Options` record or a one-line error that names the offending argument.
// Only shapes are checked here (known flags, values present, ports in
// range, HTTPS flags given together); whether the named files exist and
// parse is checked when they are loaded, each with its own message.
// `--help` yields an `Options` with `help` set and nothing else required.
//
// The MySQL password never appears on the command line (it would show in
// the process list): host, port, user, password and database come from the
// small JSON file named by --mysql-config, read by ReadMysqlConfig. The
// dashboard's token likewise comes from the file --dashboard-token names;
// a service listening beyond loopback cannot start without one.
#pragma once

#include <string>
#include <vector>

#include "utils/errors.h"

namespace zurt::cloud {

struct Options {
  bool help = false;
  std::string host = "127.0.0.1";  // address both listeners bind to
  int port = 0;                    // HTTP port (required)
  int httpsPort = 0;               // 0: no HTTPS listener
  std::string certFile, keyFile;   // PEM files of the HTTPS listener
  std::string mysqlConfig;         // JSON file with the MySQL connection
  std::string branchesFile;        // JSON list of registered branches
  std::string schemaCustom;        // served at /sync/api/v2/esquema/custom
  std::string schemaBase;          // served over HTTPS at /download/zurt-sync/esquemazurt.json
  int threads = 64;                // worker threads per listener
  // A branch from which no request came for longer than this shows on the
  // dashboard as out of contact.
  int contactLimitSeconds = 120;
  // File holding the token the dashboard and /api/branches ask for; empty:
  // none (allowed only on a loopback --host).
  std::string dashboardTokenFile;
  // --no-batches: no batch route (a batch answers 404, as from a cloud
  // without it); --no-gzip: compressed request bodies answer 415.
  bool noBatches = false;
  bool noGzip = false;
};

// 127.0.0.0/8 as a dotted quad, ::1 or localhost.
bool IsLoopbackHost(const std::string& host);

Result<Options> ParseOptions(const std::vector<std::string>& args);

// The text printed by --help.
std::string UsageText();

struct MysqlConfig {
  std::string host = "127.0.0.1";
  std::string port = "3306";
  std::string user;
  std::string password;
  std::string database = "zurtcloud";
};

// Reads {"host", "port", "user", "password", "database"} (keys in any
// letter case; port as number or text). user is required; the others
// default as in MysqlConfig.
Result<MysqlConfig> ReadMysqlConfig(const std::string& path);

}  // namespace zurt::cloud
