// The MySQL access layer: a small connection pool over MariaDB Connector/C.
//
// `DB` is safe for concurrent use. Every statement takes "?" placeholders
// with text-or-NULL parameters; statements with parameters are prepared once
// per connection and cached there, statements without parameters go over the
// text protocol. Values are read back by position as text (NULL as nullopt).
// A connection that fails with a lost-connection error is discarded, never
// returned to the pool; a statement that never reached the server because an
// idle connection had gone away is retried once on a fresh one (one lost in
// the middle of a query is not: it may have run). The pool never holds more than
// MaxOpenConns connections; callers beyond that wait for a free one.
// Passwords never appear in error texts.
#pragma once

#include <cstdint>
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

struct DBConfig {
  std::string user, password, host, port, dbname;  // dbname may be empty: no default schema
};

class DB {
 public:
  explicit DB(DBConfig cfg);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  Result<ExecResult> Exec(const std::string& sql, const SqlParams& params = {});
  Result<std::vector<SqlRow>> Query(const std::string& sql, const SqlParams& params = {});
  // Column names of a query's result, then its rows (for listings read by name).
  struct NamedRows { std::vector<std::string> columns; std::vector<SqlRow> rows; };
  Result<NamedRows> QueryNamed(const std::string& sql, const SqlParams& params = {});
  Error Ping();

  void SetMaxOpenConns(int n);
  void SetMaxIdleConns(int n);
  int OpenConnections() const;  // connections currently open (in use + idle)
  void Close();                 // closes idle connections; later calls fail

  struct Impl;
 private:
  std::unique_ptr<Impl> impl_;
};

struct OpenResult {
  std::shared_ptr<DB> db;  // set whenever the pool could be created, even if err is set
  Error err;
};

// Opens a pool for user:pswd@tcp(host:port)/dbname?charset=utf8 and pings it.
// On a ping failure returns the pool together with the error (logged with
// CtlError); on success limits the pool to 50 open and 50 idle connections.
OpenResult OpenMYSQL(const std::string& dbuser, const std::string& dbpswd, const std::string& dbhost,
                     const std::string& dbport, const std::string& dbname);

// `name` between backticks, a backtick inside doubled.
std::string QuoteIdent(const std::string& name);

}  // namespace zurt
