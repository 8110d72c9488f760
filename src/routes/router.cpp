// The route table, its dispatch and the server settings.
//
// cpp-httplib matches whole-path regular expressions and knows nothing of
// our 404 text, slash redirects or key masking, so it hands every request
// to one catch-all per method and the dispatch below does the rest. POST,
// PUT, DELETE and PATCH are taken with a content reader, so a handler reads
// the body itself (and learns when reading fails) and a body nobody reads
// is drained before answering, keeping the connection in step.
#include "routes/router.h"

#include <chrono>
#include <thread>

#include "platform/listen_socket.h"
#include "platform/stdout_line.h"
#include "routes/metrics.h"
#include "routes/request_metrics.h"
#include "routes/routes.h"
#include "utils/clock.h"

namespace zurt {
namespace {

constexpr const char* kGroup = "/tolvane/v1";
constexpr const char* kKeyedPrefix = "/tolvane/v1/locations/";

// One pool thread is held per keep-alive connection: the pool is sized for
// the ERP's clients plus the management calls, with room to spare.
constexpr size_t kServerThreads = 64;
constexpr size_t kKeepAliveRequests = 100000;

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

bool matches(const std::string& pattern, const std::string& path, std::string& param) {
  const auto want = segments(pattern), got = segments(path);
  if (want.size() != got.size()) return false;
  std::string value;
  for (size_t i = 0; i < want.size(); ++i) {
    if (!want[i].empty() && want[i][0] == ':') {
      if (got[i].empty()) return false;
      value = got[i];
    } else if (want[i] != got[i]) {
      return false;
    }
  }
  param = value;
  return true;
}

// Start time of the request being served on this thread, for the log line.
thread_local std::chrono::steady_clock::time_point t_started{};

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

void logRequest(const httplib::Request& req, const httplib::Response& res) {
  CountRequest(res.status);
  std::string took = "-";
  if (t_started != std::chrono::steady_clock::time_point{}) {
    took = FormatDuration(std::chrono::steady_clock::now() - t_started);
    t_started = {};
  }
  const std::string path = Router::LoggedPath(req.path);
  std::string line;
  line.reserve(64 + took.size() + req.remote_addr.size() + req.method.size() + path.size());
  line.append(nowRFC3339()).append(" | http | ").append(std::to_string(res.status)).append(" | ");
  line.append(took).append(" | ").append(req.remote_addr).append(" | ");
  line.append(req.method).append(" ").append(path).append("\n");
  // One write and no stdio lock: lines of parallel requests never mix and
  // request threads never queue behind one another's flush.
  WriteStdoutLine(line);
}

}  // namespace

Router::Router(App& app) : app_(app) {
  const std::string g = kGroup;
  Handle("GET", "/", Greeting);
  Handle("GET", g + "/hello", Hello);
  Handle("POST", g + "/events", PostEvent);
  Handle("GET", g + "/locations", ListLocations);
  Handle("POST", g + "/locations", PostLocation);
  Handle("GET", g + "/locations/:apikey", GetStatus);
  Handle("PUT", g + "/locations/:apikey", UpdateLocation);
  Handle("DELETE", g + "/locations/:apikey", RemoveLocation);
  Handle("GET", g + "/metrics", GetMetrics);

  auto plain = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); };
  auto reading = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    serve(req, res, &reader);
  };
  server_.Get(".*", plain);  // HEAD arrives here too
  server_.Post(".*", reading).Post(".*", plain);
  server_.Put(".*", reading).Put(".*", plain);
  server_.Delete(".*", reading).Delete(".*", plain);
  server_.Patch(".*", reading).Patch(".*", plain);
  server_.Options(".*", plain);

  server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_started = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers the server makes before any handler runs (an over-size body the
  // library refused, a request it could not route) get our texts; answers
  // of the handlers, which always carry a body, stand as they are.
  server_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413) {
      AnswerJSON(res, 413, {{"msg", kBodyTooLargeMsg}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (res.status == 404) {
      AnswerText(res, 404, "404 page not found");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    RecoverError([&] {
      if (ep) std::rethrow_exception(ep);
    });
    res = httplib::Response();
    res.status = 500;
  });
  server_.set_logger(logRequest);

  // Without TCP_NODELAY every keep-alive answer waits for the peer's delayed ACK.
  server_.set_tcp_nodelay(true);
  // The library's default shares the port with another listener (SO_REUSEPORT).
  server_.set_socket_options([](auto sock) { SetExclusiveListenOptions(static_cast<intptr_t>(sock)); });
  server_.set_keep_alive_max_count(kKeepAliveRequests);
  server_.set_payload_max_length(kMaxBodyBytes);
  server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
}

Router& Router::Handle(std::string method, std::string pattern, Handler handler) {
  routes_.push_back({std::move(method), std::move(pattern), std::move(handler)});
  return *this;
}

const Router::Route* Router::find(const std::string& method, const std::string& path, std::string& param) const {
  for (const Route& r : routes_) {
    if (r.method == method && matches(r.pattern, path, param)) return &r;
  }
  return nullptr;
}

void Router::serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  std::string param;
  const Route* route = find(req.method, req.path, param);

  Exchange::BodySource source = [&req, &res, reader](bool& tooLarge) -> Result<std::string> {
    if (!reader) return req.body;
    std::string body;
    const bool ok = (*reader)([&body](const char* data, size_t len) {
      body.append(data, len);
      return true;
    });
    if (ok) return body;
    tooLarge = res.status == 413;
    return Fail(tooLarge ? std::string(kBodyTooLargeMsg) : "no se pudo leer el cuerpo de la peticion");
  };
  Exchange ex(req, res, param, source);

  if (!route) {
    // Drain the body first: a 307 sends the client back with it.
    if (!ex.ReadBody().ok() && ex.TooLarge()) return AnswerJSON(res, 413, {{"msg", kBodyTooLargeMsg}});
    return miss(req, res);
  }

  const bool finished = RecoverError([&] { route->handler(app_, ex); });
  if (!finished) {
    // Whatever the handler had put in the answer goes: 500, nothing else.
    res = httplib::Response();
    res.status = 500;
  }
  if (!ex.BodyRead()) {
    // Unread bytes would be taken for the next request; the answer stands
    // even when the drained body turns out to be over the limit.
    const int status = res.status;
    ex.ReadBody();
    res.status = status;
  }
}

void Router::miss(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  std::string other = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
  std::string param;
  if (find(req.method, other, param)) {
    const size_t q = req.target.find('?');
    if (q != std::string::npos) other += req.target.substr(q);
    res.status = req.method == "GET" ? 301 : 307;
    res.set_header("Location", other);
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
  if (!portText.empty() && portText.size() <= 5 &&
      portText.find_first_not_of("0123456789") == std::string::npos) {
    port = std::stoi(portText);
  }
  if (port < 0 || port > 65535) return Fail("listen tcp " + address + ": puerto invalido");
  // Every IPv4 interface: the ERP and the management tools may be on other machines.
  if (!server_.bind_to_port("0.0.0.0", port)) {
    return Fail("listen tcp " + address + ": no se pudo abrir el puerto (ocupado o sin permiso)");
  }
  if (!server_.listen_after_bind() && server_.is_running()) {
    return Fail("listen tcp " + address + ": el servidor dejo de aceptar conexiones");
  }
  return {};
}

void Router::Stop() { server_.stop(); }

}  // namespace zurt
