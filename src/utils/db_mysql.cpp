// Statements on a pooled connection, over MariaDB Connector/C.
//
// A handle borrows a connection from its server's pool (utils/mysql_pool)
// for each statement, points it at the handle's database when it points
// elsewhere, runs the statement and gives the connection back. Statements
// with parameters are prepared once per connection and cached there while
// it points at the same database. A statement that fails with a lost connection on a connection
// taken from the idle ones is run once more on a freshly opened one, when
// it cannot have reached the server.
#include "utils/db_mysql.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "utils/mysql_pool.h"

namespace zurt {

namespace {

// Statements kept per connection. The server caps prepared statements
// across all sessions (max_prepared_stmt_count), so the cache is bounded.
constexpr size_t kMaxCachedStmts = 128;

// Result buffers start at the column's declared width within these bounds;
// longer values are fetched separately and the buffer grows for later rows.
constexpr unsigned long kMinColumnBuffer = 64;
constexpr unsigned long kMaxColumnBuffer = 4096;

bool IsConnectionLost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
         code == ER_CONNECTION_KILLED;
}

// Only a statement that never reached the server may run again: "gone away"
// fails at sending, and a connection killed while idle refuses the next
// command. A connection lost during a query (2013) may have executed it, so
// repeating it could apply a write twice.
bool IsSafeToRetry(unsigned code) { return code == CR_SERVER_GONE_ERROR || code == ER_CONNECTION_KILLED; }

// Client-side errors leave the connection in an unknown state.
bool IsConnectionBroken(unsigned code) { return IsConnectionLost(code) || (code >= 2000 && code < 3000); }

// What one attempt on a connection did to it.
struct Health {
  bool broken = false;  // the connection must be discarded
  bool lost = false;    // ... because the server side went away (worth a retry)
  bool sent = false;    // the statement itself went to the server
  unsigned code = 0;    // the error number met, if any
};

// The transaction the current thread holds open, if any: statements of its
// handle run on its connection.
struct OpenTransaction {
  const void* handle = nullptr;  // the DB::Impl it belongs to
  Conn* conn = nullptr;
  bool broken = false;  // a statement broke the connection: the transaction is lost
};
thread_local OpenTransaction* openTransaction = nullptr;

}  // namespace

struct DB::Impl {
  DBConfig cfg;
  std::shared_ptr<ConnPool> pool;
  std::atomic<bool> closed{false};

  explicit Impl(DBConfig c) : cfg(std::move(c)), pool(ConnPool::For(cfg)) { pool->Attach(cfg.dbname); }
  ~Impl() { pool->Detach(cfg.dbname); }

  // Error texts pass through here so that the password never leaves the pool.
  Error MakeError(std::string message) const { return MaskedError(std::move(message), cfg.password); }

  Error ServerError(unsigned code, const char* state, const char* text, Health* health) const {
    if (health) health->code = code;
    if (health && IsConnectionBroken(code)) {
      health->broken = true;
      health->lost = IsSafeToRetry(code);
    }
    return MakeError("Error " + std::to_string(code) + " (" + state + "): " + text);
  }
  Error ConnError(MYSQL* my, Health* health) const {
    return ServerError(mysql_errno(my), mysql_sqlstate(my), mysql_error(my), health);
  }
  Error StmtError(MYSQL_STMT* st, Health* health) const {
    return ServerError(mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st), health);
  }

  // Points a borrowed connection at this handle's database. Nothing of the
  // statement has been sent yet, so a connection lost here is always worth
  // a retry. A handle without a database takes the connection as it is.
  Error UseDatabase(Conn& c, Health& health) {
    if (cfg.dbname.empty() || c.db == cfg.dbname) return {};
    if (mysql_select_db(c.my, cfg.dbname.c_str()) != 0) {
      Error err = ConnError(c.my, &health);
      if (health.broken) health.lost = IsConnectionLost(mysql_errno(c.my));
      return err;
    }
    // The statements prepared for the previous database are of no use here;
    // kept, they would cost memory for every database the connection has
    // served (with hundreds of locations, most of the process's heap).
    c.ForgetAll();
    c.db = cfg.dbname;
    return {};
  }

  // Runs `attempt(conn, health)` on a borrowed connection, once more on a
  // fresh connection when an idle one turned out to be lost.
  // `failure`, when given, learns how the last attempt failed.
  // `apart`: on a connection of its own even inside the calling thread's
  // transaction on this handle.
  template <typename T, typename Attempt>
  Result<T> Run(Attempt&& attempt, SqlFailure* failure = nullptr, bool apart = false) {
    EnsureConnectorThread();
    auto tell = [failure](const Health& health) {
      if (failure) *failure = SqlFailure{health.code, health.broken && health.sent};
    };
    if (!apart && openTransaction && openTransaction->handle == this) {
      if (closed) return Fail("sql: database is closed");
      if (openTransaction->broken) return Fail("sql: la transaccion se perdio con su conexion");
      Health health;
      Result<T> result = attempt(*openTransaction->conn, health);
      openTransaction->broken = openTransaction->broken || health.broken;
      tell(health);
      return result;
    }
    bool fresh = false;
    for (;;) {
      if (closed) return Fail("sql: database is closed");
      auto lease = pool->Acquire(cfg.dbname, fresh);
      if (!lease.ok()) return lease.error();
      Health health;
      Result<T> result = [&]() -> Result<T> {
        if (Error err = UseDatabase(*lease->conn, health); !err.ok()) return err;
        return attempt(*lease->conn, health);
      }();
      pool->Release(lease->conn, health.broken);
      if (health.lost && lease->wasIdle && !fresh) {
        fresh = true;
        continue;
      }
      tell(health);
      return result;
    }
  }

  // The connection's cached statement for `sql` on its current database,
  // prepared on first use.
  Result<MYSQL_STMT*> Prepare(Conn& c, const std::string& sql, Health& health) {
    auto it = c.stmts.find(sql);
    if (it != c.stmts.end()) {
      it->second.lastUse = ++c.useClock;
      return it->second.stmt;
    }
    if (c.stmts.size() >= kMaxCachedStmts) c.EvictLeastRecentlyUsed();
    for (int attempt = 0;; ++attempt) {
      MYSQL_STMT* st = mysql_stmt_init(c.my);
      if (!st) return ConnError(c.my, &health);
      if (mysql_stmt_prepare(st, sql.data(), sql.size()) == 0) {
        c.stmts.emplace(sql, Conn::CachedStmt{st, ++c.useClock});
        return st;
      }
      unsigned code = mysql_stmt_errno(st);
      Error err = StmtError(st, &health);
      mysql_stmt_close(st);
      // The server-wide statement limit is shared with other sessions:
      // give back this connection's statements and try once more.
      if (code != ER_MAX_PREPARED_STMT_COUNT_REACHED || attempt > 0 || c.stmts.empty()) return err;
      c.ForgetAll();
    }
  }

  // Prepares (or reuses) and executes `sql` with `params` bound as text or NULL.
  Result<MYSQL_STMT*> Execute(Conn& c, const std::string& sql, const SqlParams& params, Health& health) {
    for (int attempt = 0;; ++attempt) {
      auto prepared = Prepare(c, sql, health);
      if (!prepared.ok()) return prepared.error();
      MYSQL_STMT* st = *prepared;
      unsigned long want = mysql_stmt_param_count(st);
      if (want != params.size())
        return Fail("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(params.size()));
      std::vector<MYSQL_BIND> binds(params.size());
      for (size_t i = 0; i < params.size(); ++i) {
        MYSQL_BIND& b = binds[i];
        if (!params[i]) {
          b.buffer_type = MYSQL_TYPE_NULL;
          continue;
        }
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(params[i]->data());
        b.buffer_length = params[i]->size();
      }
      if (!binds.empty() && mysql_stmt_bind_param(st, binds.data())) {
        Error err = StmtError(st, &health);
        c.Forget(sql);
        return err;
      }
      health.sent = true;
      if (mysql_stmt_execute(st) == 0) return st;
      unsigned code = mysql_stmt_errno(st);
      Error err = StmtError(st, &health);
      if (health.broken) return err;
      if (code == ER_NEED_REPREPARE && attempt == 0) {
        c.Forget(sql);
        continue;
      }
      return err;
    }
  }

  // After a failed fetch the statement may hold unread rows: reset it, or
  // give up on the connection when even that fails.
  void AbandonResult(Conn& c, MYSQL_STMT* st, const std::string& sql, Health& health) {
    if (health.broken) return;
    if (mysql_stmt_reset(st) != 0) health.broken = true;
  }

  Result<ExecResult> ExecOn(Conn& c, const std::string& sql, const SqlParams& params, Health& health) {
    ExecResult out;
    if (params.empty()) {
      health.sent = true;
      if (mysql_real_query(c.my, sql.data(), sql.size()) != 0) return ConnError(c.my, &health);
      if (MYSQL_RES* res = mysql_store_result(c.my)) mysql_free_result(res);
      else if (mysql_field_count(c.my) != 0) return ConnError(c.my, &health);
      out.lastInsertId = mysql_insert_id(c.my);
      out.rowsAffected = mysql_affected_rows(c.my);
      if (Error err = DrainMoreResults(c, health); !err.ok()) return err;
      return out;
    }
    auto executed = Execute(c, sql, params, health);
    if (!executed.ok()) return executed.error();
    MYSQL_STMT* st = *executed;
    out.lastInsertId = mysql_stmt_insert_id(st);
    out.rowsAffected = mysql_stmt_affected_rows(st);
    if (mysql_stmt_field_count(st) > 0) {
      if (mysql_stmt_store_result(st) != 0) {
        Error err = StmtError(st, &health);
        AbandonResult(c, st, sql, health);
        return err;
      }
      mysql_stmt_free_result(st);
    }
    return out;
  }

  // Results beyond the first (a CALL answers with several) are read and dropped.
  Error DrainMoreResults(Conn& c, Health& health) {
    while (mysql_more_results(c.my)) {
      if (mysql_next_result(c.my) > 0) return ConnError(c.my, &health);
      if (MYSQL_RES* res = mysql_store_result(c.my)) mysql_free_result(res);
    }
    return {};
  }

  Result<NamedRows> QueryOn(Conn& c, const std::string& sql, const SqlParams& params, bool withNames, Health& health) {
    NamedRows out;
    if (params.empty()) {
      if (mysql_real_query(c.my, sql.data(), sql.size()) != 0) return ConnError(c.my, &health);
      MYSQL_RES* res = mysql_store_result(c.my);
      if (!res) {
        if (mysql_field_count(c.my) != 0) return ConnError(c.my, &health);
        if (Error err = DrainMoreResults(c, health); !err.ok()) return err;
        return out;
      }
      unsigned n = mysql_num_fields(res);
      if (withNames) {
        MYSQL_FIELD* fields = mysql_fetch_fields(res);
        for (unsigned i = 0; i < n; ++i) out.columns.emplace_back(fields[i].name, fields[i].name_length);
      }
      out.rows.reserve(mysql_num_rows(res));
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        SqlRow& r = out.rows.emplace_back(n);
        for (unsigned i = 0; i < n; ++i)
          if (row[i]) r[i].emplace(row[i], lengths[i]);
      }
      mysql_free_result(res);
      if (Error err = DrainMoreResults(c, health); !err.ok()) return err;
      return out;
    }

    auto executed = Execute(c, sql, params, health);
    if (!executed.ok()) return executed.error();
    MYSQL_STMT* st = *executed;
    unsigned n = mysql_stmt_field_count(st);
    if (n == 0) return out;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) {
      Error err = StmtError(st, &health);
      AbandonResult(c, st, sql, health);
      return err;
    }
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<MYSQL_BIND> binds(n);
    std::vector<std::string> buffers(n);
    std::vector<unsigned long> lengths(n);
    std::vector<my_bool> nulls(n), truncated(n);
    for (unsigned i = 0; i < n; ++i) {
      if (withNames) out.columns.emplace_back(fields[i].name, fields[i].name_length);
      buffers[i].resize(std::clamp<unsigned long>(fields[i].length + 1, kMinColumnBuffer, kMaxColumnBuffer));
      MYSQL_BIND& b = binds[i];
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = buffers[i].data();
      b.buffer_length = buffers[i].size();
      b.length = &lengths[i];
      b.is_null = &nulls[i];
      b.error = &truncated[i];
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(st, binds.data()) != 0) {
      Error err = StmtError(st, &health);
      AbandonResult(c, st, sql, health);
      return err;
    }
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) {
        Error err = StmtError(st, &health);
        AbandonResult(c, st, sql, health);
        return err;
      }
      SqlRow& r = out.rows.emplace_back(n);
      bool rebind = false;
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) continue;
        if (lengths[i] > binds[i].buffer_length) {
          // Too long for the buffer: grow it, fetch the whole value, and
          // keep the larger buffer for the rows that follow.
          buffers[i].resize(lengths[i]);
          binds[i].buffer = buffers[i].data();
          binds[i].buffer_length = buffers[i].size();
          if (mysql_stmt_fetch_column(st, &binds[i], i, 0) != 0) {
            Error err = StmtError(st, &health);
            AbandonResult(c, st, sql, health);
            return err;
          }
          rebind = true;
        }
        r[i].emplace(buffers[i].data(), lengths[i]);
      }
      if (rebind && mysql_stmt_bind_result(st, binds.data()) != 0) {
        Error err = StmtError(st, &health);
        AbandonResult(c, st, sql, health);
        return err;
      }
    }
    mysql_stmt_free_result(st);
    return out;
  }
};

bool SqlFailure::DuplicateKey() const { return code == ER_DUP_ENTRY; }

DB::DB(DBConfig cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}

DB::~DB() = default;

Result<ExecResult> DB::Exec(const std::string& sql, const SqlParams& params) {
  return impl_->Run<ExecResult>([&](Conn& c, Health& h) { return impl_->ExecOn(c, sql, params, h); });
}

Result<ExecResult> DB::Exec(const std::string& sql, const SqlParams& params, SqlFailure& failure) {
  failure = SqlFailure{};
  return impl_->Run<ExecResult>([&](Conn& c, Health& h) { return impl_->ExecOn(c, sql, params, h); }, &failure);
}

Result<std::vector<SqlRow>> DB::Query(const std::string& sql, const SqlParams& params) {
  auto named = impl_->Run<NamedRows>([&](Conn& c, Health& h) { return impl_->QueryOn(c, sql, params, false, h); });
  if (!named.ok()) return named.error();
  return std::move(named->rows);
}

Result<std::vector<SqlRow>> DB::QueryApart(const std::string& sql, const SqlParams& params) {
  auto named = impl_->Run<NamedRows>([&](Conn& c, Health& h) { return impl_->QueryOn(c, sql, params, false, h); },
                                     nullptr, true);
  if (!named.ok()) return named.error();
  return std::move(named->rows);
}

Result<DB::NamedRows> DB::QueryNamed(const std::string& sql, const SqlParams& params) {
  return impl_->Run<NamedRows>([&](Conn& c, Health& h) { return impl_->QueryOn(c, sql, params, true, h); });
}

Error DB::Ping() {
  auto pinged = impl_->Run<bool>([&](Conn& c, Health& h) -> Result<bool> {
    if (mysql_ping(c.my) != 0) return impl_->ConnError(c.my, &h);
    return true;
  });
  return pinged.error();
}

Error DB::Transaction(const std::function<Error()>& body) {
  Impl& im = *impl_;
  if (openTransaction && openTransaction->handle == &im) return body();
  EnsureConnectorThread();
  bool fresh = false;
  for (;;) {
    if (im.closed) return Fail("sql: database is closed");
    auto lease = im.pool->Acquire(im.cfg.dbname, fresh);
    if (!lease.ok()) return lease.error();
    Conn& c = *lease->conn;
    Health health;
    Error begun = im.UseDatabase(c, health);
    if (begun.ok() && mysql_real_query(c.my, "START TRANSACTION", 17) != 0) begun = im.ConnError(c.my, &health);
    if (!begun.ok()) {
      im.pool->Release(&c, health.broken);
      // Nothing of the transaction reached the server: a gone idle connection is replaced.
      if (health.lost && lease->wasIdle && !fresh) {
        fresh = true;
        continue;
      }
      return begun;
    }

    OpenTransaction tx{&im, &c};
    openTransaction = &tx;
    // Ends the transaction: COMMIT when `commit`, else ROLLBACK. A connection
    // whose COMMIT or ROLLBACK failed is in an unknown state and is discarded
    // (the server rolls back what it did not commit).
    auto finish = [&](bool commit, Error result) {
      openTransaction = nullptr;
      bool discard = tx.broken;
      if (!discard) {
        const char* sql = commit ? "COMMIT" : "ROLLBACK";
        if (mysql_real_query(c.my, sql, std::char_traits<char>::length(sql)) != 0) {
          Error err = im.ConnError(c.my, &health);
          if (commit) result = err;
          discard = true;
        }
      }
      im.pool->Release(&c, discard);
      return result;
    };
    Error result;
    try {
      result = body();
    } catch (...) {
      (void)finish(false, {});
      throw;
    }
    // A statement that broke the connection failed the transaction, even if
    // `body` went on.
    if (result.ok() && tx.broken) result = Fail("sql: la transaccion se perdio con su conexion");
    return finish(result.ok(), result);
  }
}

int DB::OpenConnections() const { return impl_->pool->OpenConnections(); }

void DB::Close() { impl_->closed = true; }

OpenResult OpenMYSQL(const std::string& dbuser, const std::string& dbpswd, const std::string& dbhost,
                     const std::string& dbport, const std::string& dbname) {
  auto db = std::make_shared<DB>(DBConfig{dbuser, dbpswd, dbhost, dbport, dbname});
  if (Error err = db->Ping(); !err.ok()) return {db, CtlError(err)};
  return {db, {}};
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "`";
  for (char ch : name) {
    if (ch == '`') out += '`';
    out += ch;
  }
  out += '`';
  return out;
}

}  // namespace zurt
