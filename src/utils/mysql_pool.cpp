// The per-server connection pool and the process's connection budget.
//
// Idle connections sit on a stack ordered by the time they came back: a
// lender takes the most recent one that already points at its database (it
// is the least likely to have timed out and needs no switch), else the most
// recent one of all. A thread per pool closes the connections at the old
// end of the stack once they have been idle for `idleClose`.
//
// The registry of pools holds them weakly: a pool lives while some DB
// handle uses it, so a process running locations keeps one pool for its
// whole life, and a test's pools close with its handles.
#include "utils/mysql_pool.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

#include "platform/socket_check.h"
#include "utils/clock.h"

namespace zurt {

namespace {

struct ConnectorThread {
  ConnectorThread() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
    mysql_thread_init();
  }
  ~ConnectorThread() { mysql_thread_end(); }
};

using ServerKey = std::tuple<std::string, std::string, std::string, std::string>;  // host, port, user, password

struct Registry {
  Mutex mu;
  MySQLBudget budget GUARDED_BY(mu);
  std::map<ServerKey, std::weak_ptr<ConnPool>> pools GUARDED_BY(mu);
};

// Never destroyed: pools may outlive static destruction in programs that
// end without unwinding.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// The server refuses a new connection because its limit (or the user's) is reached.
bool IsConnectionLimit(unsigned code) {
  return code == ER_CON_COUNT_ERROR || code == ER_TOO_MANY_USER_CONNECTIONS || code == ER_USER_LIMIT_REACHED;
}

// What a refusal for the connection limit means for the operator, and which
// setting to change.
std::string ConnectionLimitAdvice(unsigned code) {
  if (code == ER_CON_COUNT_ERROR) {
    return "el servidor MySQL llego a su limite de conexiones (max_connections): suba max_connections en el "
           "servidor MySQL o baje mysql.maxconns en el archivo config";
  }
  return "el usuario MySQL llego a su limite de conexiones (max_user_connections): suba max_user_connections de "
         "ese usuario en el servidor MySQL o baje mysql.maxconns en el archivo config";
}

MySQLBudget Sane(MySQLBudget b) {
  b.maxConns = std::max(b.maxConns, 1);
  return b;
}

}  // namespace

void EnsureConnectorThread() { thread_local ConnectorThread guard; }

Error MaskedError(std::string message, const std::string& password) {
  if (password.size() >= 4) {
    for (size_t at = message.find(password); at != std::string::npos; at = message.find(password, at + 5))
      message.replace(at, password.size(), "*****");
  }
  return Fail(std::move(message));
}

// --- Conn ---

Conn::~Conn() {
  ForgetAll();
  if (my) mysql_close(my);
}

void Conn::Forget(const std::string& sql) {
  auto it = stmts.find(sql);
  if (it == stmts.end()) return;
  mysql_stmt_close(it->second.stmt);
  stmts.erase(it);
}

void Conn::ForgetAll() {
  for (auto& entry : stmts) mysql_stmt_close(entry.second.stmt);
  stmts.clear();
}

void Conn::EvictLeastRecentlyUsed() {
  auto oldest = std::min_element(stmts.begin(), stmts.end(),
                                 [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
  if (oldest == stmts.end()) return;
  mysql_stmt_close(oldest->second.stmt);
  stmts.erase(oldest);
}

// --- the budget ---

void SetMySQLBudget(const MySQLBudget& budget) {
  std::vector<std::shared_ptr<ConnPool>> live;
  {
    Registry& r = TheRegistry();
    MutexLock lock(r.mu);
    r.budget = Sane(budget);
    for (auto& [key, weak] : r.pools)
      if (auto pool = weak.lock()) live.push_back(std::move(pool));
  }
  for (auto& pool : live) pool->SetBudget(budget);
}

MySQLBudget GetMySQLBudget() {
  Registry& r = TheRegistry();
  MutexLock lock(r.mu);
  return r.budget;
}

void SetMySQLMaxConns(int n) {
  MySQLBudget b = GetMySQLBudget();
  b.maxConns = n;
  SetMySQLBudget(b);
}

int MySQLMaxConns() { return GetMySQLBudget().maxConns; }

// --- ConnPool ---

std::shared_ptr<ConnPool> ConnPool::For(const DBConfig& cfg) {
  Registry& r = TheRegistry();
  MutexLock lock(r.mu);
  std::weak_ptr<ConnPool>& slot = r.pools[ServerKey{cfg.host, cfg.port, cfg.user, cfg.password}];
  if (auto pool = slot.lock()) return pool;
  for (auto it = r.pools.begin(); it != r.pools.end();)  // forget the pools already closed
    it = it->second.expired() && &it->second != &slot ? r.pools.erase(it) : std::next(it);
  auto pool = std::make_shared<ConnPool>(cfg, r.budget);
  slot = pool;
  return pool;
}

ConnPool::ConnPool(DBConfig server, const MySQLBudget& budget)
    : server_(std::move(server)),
      budget_(Sane(budget)),
      reaper_([this](std::stop_token stop) { CloseIdleAfterTimeout(stop); }) {}

ConnPool::~ConnPool() {
  reaper_.request_stop();
  reaper_.join();
  for (Conn* c : idle_) delete c;
}

Result<Conn*> ConnPool::Connect(const std::string& db, unsigned& code) {
  code = 0;
  unsigned port = 0;
  const std::string& p = server_.port;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port == 0 || port > 65535)
    return MaskedError("dial tcp " + server_.host + ":" + p + ": invalid port", server_.password);

  auto conn = std::make_unique<Conn>();
  conn->my = mysql_init(nullptr);
  if (!conn->my) return Fail("mysql: out of memory");
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  my_bool reportTruncation = 1;
  mysql_options(conn->my, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(conn->my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(conn->my, MYSQL_REPORT_DATA_TRUNCATION, &reportTruncation);
  if (!mysql_real_connect(conn->my, server_.host.c_str(), server_.user.c_str(), server_.password.c_str(),
                          db.empty() ? nullptr : db.c_str(), port, nullptr, 0)) {
    code = mysql_errno(conn->my);
    std::string message =
        "Error " + std::to_string(code) + " (" + mysql_sqlstate(conn->my) + "): " + mysql_error(conn->my);
    if (IsConnectionLimit(code)) message += ": " + ConnectionLimitAdvice(code);
    return MaskedError(std::move(message), server_.password);
  }
  conn->db = db;
  return conn.release();
}

Result<ConnPool::Lease> ConnPool::Acquire(const std::string& db, bool fresh) {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds waited;
  {
    MutexLock lock(mu_);
    waited = budget_.connWait;
    deadline = std::chrono::steady_clock::now() + waited;
  }
  auto waitFailed = [&] {
    MutexLock lock(mu_);
    return Fail("no hubo conexion MySQL libre en " + FormatDuration(waited) + ": las " +
                std::to_string(budget_.maxConns) + " conexiones de este proceso (mysql.maxconns) estan ocupadas");
  };

  for (;;) {
    Conn* reused = nullptr;
    std::vector<Conn*> surplus;
    bool timedOut = false;
    {
      MutexLock lock(mu_);
      for (;;) {
        if (!fresh && !idle_.empty()) {
          auto same = std::find_if(idle_.rbegin(), idle_.rend(), [&](Conn* c) { return c->db == db; });
          auto it = same != idle_.rend() ? std::prev(same.base()) : std::prev(idle_.end());
          reused = *it;
          idle_.erase(it);
          break;
        }
        if (fresh && !idle_.empty() && open_ >= budget_.maxConns) {
          surplus.push_back(idle_.front());
          idle_.erase(idle_.begin());
          --open_;
        }
        if (open_ < budget_.maxConns) {
          ++open_;
          break;
        }
        if (!freed_.wait_until(lock, deadline,
                               [&]() REQUIRES(mu_) { return !idle_.empty() || open_ < budget_.maxConns; })) {
          timedOut = true;
          break;
        }
      }
    }
    for (Conn* c : surplus) delete c;
    if (timedOut) return waitFailed();

    if (reused) {
      if (!SocketHasInputOrClosed(static_cast<intptr_t>(mysql_get_socket(reused->my)))) return Lease{reused, true};
      Release(reused, true);
      continue;
    }

    unsigned code = 0;
    Result<Conn*> conn = Connect(db, code);
    if (conn.ok()) return Lease{*conn, false};
    MutexLock lock(mu_);
    --open_;
    ++releases_;
    freed_.notify_one();
    // The server is full, but some of this pool's own connections are lent
    // out: one of them will do once it comes back.
    // Past the wait, the server's refusal is the reason to report.
    if (IsConnectionLimit(code) && open_ > 0) {
      const uint64_t seen = releases_;
      if (!freed_.wait_until(lock, deadline, [&]() REQUIRES(mu_) { return releases_ != seen || !idle_.empty(); }))
        return conn.error();
      fresh = false;
      continue;
    }
    return conn.error();
  }
}

void ConnPool::Release(Conn* c, bool broken) {
  {
    MutexLock lock(mu_);
    ++releases_;
    freed_.notify_one();
    const bool unwanted = !c->db.empty() && !handles_.contains(c->db);
    if (!broken && !unwanted && open_ <= budget_.maxConns) {
      c->idleSince = std::chrono::steady_clock::now();
      idle_.push_back(c);
      return;
    }
    --open_;
  }
  delete c;
}

void ConnPool::Attach(const std::string& db) {
  if (db.empty()) return;
  MutexLock lock(mu_);
  ++handles_[db];
}

void ConnPool::Detach(const std::string& db) {
  if (db.empty()) return;
  std::vector<Conn*> unwanted;
  {
    MutexLock lock(mu_);
    auto it = handles_.find(db);
    if (it == handles_.end() || --it->second > 0) return;
    handles_.erase(it);
    std::erase_if(idle_, [&](Conn* c) {
      if (c->db != db) return false;
      unwanted.push_back(c);
      return true;
    });
    open_ -= static_cast<int>(unwanted.size());
    if (!unwanted.empty()) {
      ++releases_;
      freed_.notify_all();
    }
  }
  EnsureConnectorThread();
  for (Conn* c : unwanted) delete c;
}

std::vector<Conn*> ConnPool::TrimLocked() {
  std::vector<Conn*> surplus;
  while (!idle_.empty() && open_ > budget_.maxConns) {
    surplus.push_back(idle_.front());
    idle_.erase(idle_.begin());
    --open_;
  }
  return surplus;
}

void ConnPool::SetBudget(const MySQLBudget& budget) {
  std::vector<Conn*> surplus;
  {
    MutexLock lock(mu_);
    budget_ = Sane(budget);
    ++budgetChanges_;
    surplus = TrimLocked();
    freed_.notify_all();
  }
  reaperWake_.notify_all();
  for (Conn* c : surplus) delete c;
}

int ConnPool::OpenConnections() const {
  MutexLock lock(mu_);
  return open_;
}

void ConnPool::CloseIdleAfterTimeout(std::stop_token stop) {
  EnsureConnectorThread();
  MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Conn*> expired;
    while (!idle_.empty() && now - idle_.front()->idleSince >= budget_.idleClose) {
      expired.push_back(idle_.front());
      idle_.erase(idle_.begin());
      --open_;
    }
    if (!expired.empty()) {
      ++releases_;
      freed_.notify_all();
      lock.unlock();
      for (Conn* c : expired) delete c;
      lock.lock();
      continue;
    }
    const auto next = idle_.empty() ? now + budget_.idleClose : idle_.front()->idleSince + budget_.idleClose;
    // Woken early by a change of budget; a connection coming back never
    // expires before the oldest idle one, so it needs no wake-up.
    const uint64_t seen = budgetChanges_;
    reaperWake_.wait_until(lock, stop, next, [&]() REQUIRES(mu_) { return budgetChanges_ != seen; });
  }
}

}  // namespace zurt
