// The connections a process holds to one MySQL server, shared by every DB
// handle on that server and user (internal to the MySQL layer; callers use
// utils/db_mysql.h).
//
// The pool never holds more than the process's budget of connections (in
// use, idle or being opened), whatever the number of databases: a
// connection is lent to one statement at a time and remembers which
// database it points at, and the caller points it at its own database
// before use. A lender that finds every connection in use waits, at most
// the budget's `connWait`; an idle connection is closed once it has sat
// unused for `idleClose`, or as soon as no handle on its database is left
// (a location removed lets go of its connections). When the server itself
// refuses a new connection
// for its connection limit, a lender waits for one of the pool's own
// connections instead, or fails with a message that says which setting to
// change when the pool holds none.
#pragma once

#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "utils/db_mysql.h"

namespace zurt {

// A client connection, the database it points at and the statements it has
// prepared there (keyed by the SQL text). A statement is tied to the
// database it was prepared in: pointing the connection at another database
// closes them.
struct Conn {
  MYSQL* my = nullptr;
  std::string db;  // the default database; empty when none was chosen
  struct CachedStmt {
    MYSQL_STMT* stmt;
    uint64_t lastUse;
  };
  std::unordered_map<std::string, CachedStmt> stmts;
  uint64_t useClock = 0;
  std::chrono::steady_clock::time_point idleSince;

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  void Forget(const std::string& sql);
  void ForgetAll();
  void EvictLeastRecentlyUsed();
};

// Connector/C wants every thread that uses it announced once (and released
// at thread exit); connections pass between threads.
void EnsureConnectorThread();

// `message` with the password masked, as a failure.
Error MaskedError(std::string message, const std::string& password);

class ConnPool {
 public:
  // The process's pool for the server and user of `cfg` (its dbname is not
  // part of it), opened on first use and closed when its last user lets go.
  static std::shared_ptr<ConnPool> For(const DBConfig& cfg);

  explicit ConnPool(DBConfig server, const MySQLBudget& budget);
  ~ConnPool();
  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  struct Lease {
    Conn* conn;
    bool wasIdle;  // taken from the idle ones (it may have gone away meanwhile)
  };
  // A connection for one statement on `db`, preferring an idle one that
  // already points there. `fresh` opens a new one, making room by closing
  // an idle one when the budget is taken. The caller points it at `db`.
  Result<Lease> Acquire(const std::string& db, bool fresh);
  // Gives a lent connection back; a broken one is closed.
  void Release(Conn* c, bool broken);

  // A handle on `db` comes and goes; when the last one on a database goes,
  // the connections pointed at it are closed.
  void Attach(const std::string& db);
  void Detach(const std::string& db);

  void SetBudget(const MySQLBudget& budget);
  int OpenConnections() const;

 private:
  // A new connection pointed at `db`; `code` gets the client's error number.
  Result<Conn*> Connect(const std::string& db, unsigned& code);
  // Closes the idle connections beyond the budget; returns them for deleting outside the lock.
  std::vector<Conn*> TrimLocked() REQUIRES(mu_);
  void CloseIdleAfterTimeout(std::stop_token stop);

  const DBConfig server_;
  mutable Mutex mu_;
  std::condition_variable_any freed_;
  std::condition_variable_any reaperWake_;
  std::vector<Conn*> idle_ GUARDED_BY(mu_);             // oldest first; back is the most recently returned
  std::map<std::string, int> handles_ GUARDED_BY(mu_);  // live handles per database
  int open_ GUARDED_BY(mu_) = 0;                        // idle + lent + being opened
  uint64_t releases_ GUARDED_BY(mu_) = 0;               // connections given back or closed so far
  MySQLBudget budget_ GUARDED_BY(mu_);
  uint64_t budgetChanges_ GUARDED_BY(mu_) = 0;
  std::jthread reaper_;  // last member: started once the rest is ready
};

}  // namespace zurt
