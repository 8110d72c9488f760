// The HTTP server of zurtsync-http: the route table under /tolvane/v1 and
// everything around the handlers.
//
//   Router router(app);
//   Error err = router.ListenAndServe(":" + app.Config().PortSrv);  // blocks
//
// Around the table: a path or method not in it is answered 404 with the
// text "404 page not found"; a path of the table with one trailing slash
// too many or too few is redirected to it (301 for GET, 307 otherwise, the
// query kept); a handler that throws is answered 500 with an empty body and
// logged, and the server goes on; bodies over kMaxBodyBytes are answered
// 413 with a JSON "msg", and so are event documents larger than the MySQL
// server takes in one statement (its max_allowed_packet). Every request
// leaves one line on standard output:
//   2024-03-07T14:05:09-06:00 | http | 201 | 1.2ms | 127.0.0.1 | POST /tolvane/v1/events
// with the key segment of /tolvane/v1/locations/:apikey shown as ***.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "routes/exchange.h"
#include "http/http_server.h"
#include "utils/errors.h"

namespace zurt {

class Router : private HttpService {
 public:
  using Handler = std::function<void(App&, Exchange&)>;

  // The table of the API; Handle adds to it (before ListenAndServe).
  explicit Router(App& app);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Listens on every interface at ":PORT" and serves until Stop(). Fails
  // when the address is not ":PORT" or the port cannot be opened.
  Error ListenAndServe(const std::string& address);
  void Stop();

  // Adds a route: `pattern` is a path whose ":name" segments take one
  // non-empty segment each (the last one taken reaches the handler).
  Router& Handle(std::string method, std::string pattern, Handler handler);

  // The path as the request log shows it: the key segment of
  // /tolvane/v1/locations/KEY... replaced by ***.
  static std::string LoggedPath(const std::string& path);

 private:
  struct Route {
    std::string method;
    std::string pattern;  // segments; ":name" takes one non-empty segment
    Handler handler;
  };

  // A route of the table for method and path; fills `param`.
  const Route* find(const std::string& method, const std::string& path, std::string& param) const;
  void miss(const Request& req, Response& res);

  // HttpService: answers one request and writes its log line.
  void Serve(const Request& req, Received received, Response& res) override;
  // The answer alone: the refusals of what the server could not read, else the route's.
  void answer(const Request& req, Received received, Response& res);

  // The largest event body the MySQL server takes; 0 until it is known.
  size_t eventLimit();
  bool isEventPost(const Request& req) const;

  App& app_;
  std::vector<Route> routes_;
  std::atomic<size_t> eventLimit_{0};
  HttpServer server_;
};

}  // namespace zurt
