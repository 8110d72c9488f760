// The MySQL access layer: a small connection pool over MariaDB Connector/C.
//
// `DB` is safe for concurrent use. Every statement takes "?" placeholders
// with text-or-NULL parameters; statements with parameters are prepared once
// per connection and cached there while it points at the same database,
// statements without parameters go over the text protocol. Values are read
// back by position as text (NULL as nullopt). A connection that fails with a
// lost-connection error is discarded, never returned to the pool; a
// statement that never reached the server because an idle connection had
// gone away is retried once on a fresh one (one lost in the middle of a
// query is not: it may have run). Passwords never appear in error texts.
//
// A `DB` is a handle on one database; its connections come from the
// process's pool for that server and user, shared by every handle on it
// (one per location), within the process's connection budget: a statement
// that finds every connection in use waits for one (at most `connWait`,
// then fails), and idle connections are closed after `idleClose`.
//
// Transactions: `Transaction(body)` holds one connection for the length of
// `body`, and every statement the calling thread runs on the same handle
// meanwhile goes to it (so code deep inside `body` needs no transaction
// object passed down). `body` succeeding commits; failing or throwing rolls
// back. A transaction begun inside another on the same handle and thread
// joins it. Nothing is retried inside a transaction: a lost connection
// fails it, and a failed COMMIT leaves the outcome unknown, so callers that
// must know read back what the transaction recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/errors.h"
#include "utils/log.h"  // SqlParam, SqlParams

namespace zurt {

using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

struct ExecResult {
  uint64_t lastInsertId = 0;
  uint64_t rowsAffected = 0;
};

// How a statement failed, for a caller that must know whether it may have
// taken effect (a write whose answer was lost may have committed).
struct SqlFailure {
  unsigned code = 0;          // the server's or the client library's error number; 0 when none was met
  bool mayHaveRun = false;    // the connection broke after the statement went to the server
  bool DuplicateKey() const;  // refused for a value a unique key already holds
};

struct DBConfig {
  std::string user, password, host, port, dbname;  // dbname may be empty: any default schema
};

// The process's MySQL connection budget, from the setting mysql.maxconns.
// Whatever sizes its work by the budget (the engine's run pool, the HTTP
// worker's handlers) reads MySQLMaxConns().
inline constexpr int kDefaultMySQLMaxConns = 20;
struct MySQLBudget {
  int maxConns = kDefaultMySQLMaxConns;                            // connections open at once, in use or idle
  std::chrono::milliseconds connWait = std::chrono::seconds(30);   // longest wait for a free one
  std::chrono::milliseconds idleClose = std::chrono::seconds(60);  // an idle one is closed after this
};
// Applies to the pools already open too (idle connections beyond a lowered
// budget are closed at once). maxConns below 1 reads as 1.
void SetMySQLBudget(const MySQLBudget& budget);
MySQLBudget GetMySQLBudget();
void SetMySQLMaxConns(int n);
int MySQLMaxConns();

class DB {
 public:
  explicit DB(DBConfig cfg);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  Result<ExecResult> Exec(const std::string& sql, const SqlParams& params = {});
  // The same, telling in `failure` how a failed statement failed.
  Result<ExecResult> Exec(const std::string& sql, const SqlParams& params, SqlFailure& failure);
  Result<std::vector<SqlRow>> Query(const std::string& sql, const SqlParams& params = {});
  // The same on a connection of its own, outside the calling thread's open
  // transaction: a read that takes no locks and sees everything committed
  // up to the moment it runs, also what committed after that transaction
  // began (whose own reads keep their first snapshot).
  Result<std::vector<SqlRow>> QueryApart(const std::string& sql, const SqlParams& params = {});
  // Column names of a query's result, then its rows (for listings read by name).
  struct NamedRows {
    std::vector<std::string> columns;
    std::vector<SqlRow> rows;
  };
  Result<NamedRows> QueryNamed(const std::string& sql, const SqlParams& params = {});
  Error Ping();
  // See the top of this file.
  Error Transaction(const std::function<Error()>& body);

  // Connections the process holds to this server and user (in use + idle),
  // this handle's and every other handle's.
  int OpenConnections() const;
  void Close();  // later calls on this handle fail; the pool stays for the others

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct OpenResult {
  std::shared_ptr<DB> db;  // set whenever the pool could be created, even if err is set
  Error err;
};

// Opens a handle for user:pswd@tcp(host:port)/dbname?charset=utf8 and pings
// it. On a ping failure returns the handle together with the error (logged
// with CtlError).
OpenResult OpenMYSQL(const std::string& dbuser, const std::string& dbpswd, const std::string& dbhost,
                     const std::string& dbport, const std::string& dbname);

// `name` between backticks, a backtick inside doubled.
std::string QuoteIdent(const std::string& name);

}  // namespace zurt
