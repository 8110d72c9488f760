// The route table, its dispatch around the handlers and the request log.
//
// The server hands over each request with its whole body (or how reading
// it failed); the dispatch below finds the route, builds the Exchange and
// turns what went wrong before any handler into its answer: 413 for a
// body over the limit, 400 for a head that is not HTTP, 431 for one too
// large, 500 with an empty body for a handler that threw.
#include "routes/router.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "platform/open_files.h"
#include "platform/stdout_line.h"
#include "routes/admin_access.h"
#include "routes/metrics.h"
#include "routes/panel.h"
#include "routes/packet_limit.h"
#include "routes/request_metrics.h"
#include "routes/routes.h"
#include "utils/clock.h"
#include "utils/db_mysql.h"

namespace zurt {
namespace {

constexpr const char* kGroup = "/tolvane/v1";
constexpr const char* kKeyedPrefix = "/tolvane/v1/locations/";

constexpr const char* kEventPath = "/tolvane/v1/events";
constexpr const char* kEventTooLargeMsg =
    "El evento excede el tamano maximo que acepta el servidor MySQL (max_allowed_packet)";
// An event body up to this size fits any MySQL server's packet, so the
// server's limit is only asked for when a larger one comes.
constexpr size_t kAlwaysFits = 1u << 20;

// Descriptors kept free of connections: MySQL, log files, plug-in pipes.
constexpr size_t kReservedFiles = 128;

ServerLimits serverLimits(const config& cfg) {
  ServerLimits limits;
  limits.bodyBudgetBytes = static_cast<size_t>(cfg.BodyBudgetMB > 0 ? cfg.BodyBudgetMB : kDefaultBodyBudgetMB) << 20;
  // As many server threads as the process's MySQL connections
  // (mysql.maxconns): a thread storing an event holds one while it runs,
  // so more would only queue on the pool and fewer would leave some unused.
  limits.threads = MySQLMaxConns();
  limits.maxBodyBytes = kMaxBodyBytes;
  if (const size_t files = RaiseOpenFileLimit(); files > 0) {
    limits.maxConnections =
        std::min(limits.maxConnections, files > 2 * kReservedFiles ? files - kReservedFiles : files / 2);
  }
  return limits;
}

// Segment by segment, without copying either: it runs for every route
// tried on every request.
bool matches(std::string_view pattern, std::string_view path, std::string& param) {
  constexpr size_t npos = std::string_view::npos;
  std::string_view value;
  for (;;) {
    const size_t ps = pattern.find('/'), qs = path.find('/');
    const std::string_view want = pattern.substr(0, ps), got = path.substr(0, qs);
    if (!want.empty() && want[0] == ':') {
      if (got.empty()) return false;
      value = got;
    } else if (want != got) {
      return false;
    }
    if ((ps == npos) != (qs == npos)) return false;  // one has more segments
    if (ps == npos) break;
    pattern.remove_prefix(ps + 1);
    path.remove_prefix(qs + 1);
  }
  param = std::string(value);
  return true;
}

// The log line's timestamp, formatted again only when the second changes:
// local time goes through the C library's time-zone lock, which every
// request thread would otherwise take once per request.
const std::string& nowRFC3339() {
  thread_local std::chrono::seconds::rep shown = -1;
  thread_local std::string text;
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(Clock::now());
  if (now.time_since_epoch().count() != shown) {
    text = FormatRFC3339(ZonedTime::Local(now));
    shown = now.time_since_epoch().count();
  }
  return text;
}

void logRequest(const Request& req, const Response& res, std::chrono::steady_clock::duration took) {
  CountRequest(res.status);
  if (!LogEchoShown()) return;  // nobody would read it: no write at all
  const std::string tookText = FormatDuration(took);
  const std::string path = Router::LoggedPath(req.path);
  std::string line;
  line.reserve(64 + tookText.size() + req.remote_addr.size() + req.method.size() + path.size());
  line.append(nowRFC3339()).append(" | http | ").append(std::to_string(res.status)).append(" | ");
  line.append(tookText).append(" | ").append(req.remote_addr).append(" | ");
  line.append(req.method).append(" ").append(path).append("\n");
  // One write and no stdio lock: lines of parallel requests never mix and
  // handler threads never queue behind one another's flush.
  WriteStdoutLine(line);
}

}  // namespace

Router::Router(App& app) : app_(app), server_(*this, serverLimits(app.Config())) {
  const std::string g = kGroup;
  Handle("GET", "/", Greeting);
  Handle("GET", g + "/hello", Hello);
  Handle("POST", g + "/events", PostEvent, Gate::EventKey);
  Handle("GET", g + "/locations", ListLocations, Gate::AdminRead);
  Handle("POST", g + "/locations", PostLocation, Gate::AdminEdit);
  Handle("GET", g + "/locations/:apikey", GetStatus);
  Handle("PUT", g + "/locations/:apikey", UpdateLocation, Gate::AdminEdit);
  Handle("DELETE", g + "/locations/:apikey", RemoveLocation, Gate::AdminEdit);
  Handle("GET", g + "/metrics", GetMetrics, Gate::AdminRead);
  Handle("GET", g + "/panel", GetPanel, Gate::AdminRead);
  // The MySQL server's packet limit, read as the locations' pools have just
  // connected to it; a worker started without locations asks when needed.
  if (app_.Locations().Size() > 0) eventLimit();
}

Router& Router::Handle(std::string method, std::string pattern, Handler handler, Gate gate) {
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler), gate});
  return *this;
}

const Router::Route* Router::find(const std::string& method, const std::string& path, std::string& param) const {
  for (const Route& r : routes_) {
    if (r.method == method && matches(r.pattern, path, param)) return &r;
  }
  return nullptr;
}

void Router::Serve(const Request& req, Received received, Response& res) {
  const auto started = std::chrono::steady_clock::now();
  answer(req, received, res);
  logRequest(req, res, std::chrono::steady_clock::now() - started);
}

bool Router::AdmitHead(const Request& req, Response& res) {
  const auto started = std::chrono::steady_clock::now();
  std::string param;
  if (admit(req, res, param, false)) return true;
  logRequest(req, res, std::chrono::steady_clock::now() - started);
  return false;
}

const Router::Route* Router::admit(const Request& req, Response& res, std::string& param, bool whole) {
  const Route* route = find(req.method, req.path, param);
  if (!route) {
    miss(req, res);
    return nullptr;
  }
  bool passed = true;
  switch (route->gate) {
    case Gate::Open:
      break;
    case Gate::EventKey:
      passed = whole || EventKeyKnown(app_, req, res);
      break;
    case Gate::AdminRead:
      passed = AdmitAdmin(app_, req, AdminUse::Read, res);
      break;
    case Gate::AdminEdit:
      passed = AdmitAdmin(app_, req, AdminUse::Edit, res);
      break;
  }
  return passed ? route : nullptr;
}

void Router::answer(const Request& req, Received received, Response& res) {
  switch (received) {
    case Received::BadHead:
      res.status = 400;
      return;
    case Received::HeadTooLarge:
      res.status = 431;
      return;
    case Received::BodyTooLarge:
      return AnswerJSON(res, 413, {{"msg", kBodyTooLargeMsg}});
    case Received::Busy:
      res.SetHeader("Retry-After", "5");
      return AnswerJSON(res, 503, {{"msg", kBusyMsg}});
    case Received::Whole:
    case Received::BodyFailed:
      break;
  }
  if (received == Received::Whole && req.body.size() > kAlwaysFits && isEventPost(req)) {
    if (const size_t limit = eventLimit(); limit > 0 && req.body.size() > limit) {
      return AnswerJSON(res, 413, {{"msg", kEventTooLargeMsg}});
    }
  }

  // A request read whole at once meets its gate here (see AdmitHead).
  std::string param;
  const Route* route = admit(req, res, param, true);
  if (!route) return;
  Exchange::BodySource source = [&req, received](bool&) -> Result<std::string> {
    if (received == Received::Whole) return req.body;
    return Fail("no se pudo leer el cuerpo de la peticion");
  };
  Exchange ex(req, res, param, source);
  if (!RecoverError([&] { route->handler(app_, ex); })) {
    // Whatever the handler had put in the answer goes: 500, nothing else.
    res = Response();
    res.status = 500;
  }
}

bool Router::isEventPost(const Request& req) const { return req.method == "POST" && req.path == kEventPath; }

size_t Router::eventLimit() {
  if (const size_t known = eventLimit_.load(); known > 0) return known;
  Result<size_t> read = EventBodyLimit(app_.Config().MySql);
  if (!read.ok()) return 0;  // unknown: the insert itself will tell
  eventLimit_ = *read;
  return *read;
}

void Router::miss(const Request& req, Response& res) {
  const std::string& path = req.path;
  std::string other = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
  std::string param;
  if (find(req.method, other, param)) {
    // The path was decoded: written back %-encoded, it is one header value
    // whatever bytes a key segment carried. The query is the target's own
    // (visible characters only: the server refuses any other).
    std::string location = EncodePath(other);
    const size_t q = req.target.find('?');
    if (q != std::string::npos) location += req.target.substr(q);
    res.status = req.method == "GET" ? 301 : 307;
    res.SetHeader("Location", location);
    return;
  }
  AnswerText(res, 404, "404 page not found");
}

std::string Router::LoggedPath(const std::string& path) {
  const std::string prefix = kKeyedPrefix;
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return path;
  const size_t end = path.find('/', prefix.size());
  return prefix + "***" + (end == std::string::npos ? "" : path.substr(end));
}

Error Router::ListenAndServe(const std::string& address) {
  const size_t colon = address.rfind(':');
  const std::string portText = colon == std::string::npos ? "" : address.substr(colon + 1);
  int port = -1;
  if (!portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos) {
    port = std::stoi(portText);
  }
  if (port < 0 || port > 65535) return Fail("listen tcp " + address + ": puerto invalido");
  // Every IPv4 interface: the ERP and the management tools may be on other machines.
  if (Error err = server_.Listen(port); !err.ok()) {
    return Fail("listen tcp " + address + ": no se pudo abrir el puerto (ocupado o sin permiso)");
  }
  server_.Serve();
  return {};
}

void Router::Stop() { server_.Stop(); }

}  // namespace zurt
