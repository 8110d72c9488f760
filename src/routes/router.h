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
// server takes in one statement (its max_allowed_packet); a body that would
// pass the budget of bodies in flight (setting bodybudgetmb) is answered
// 503. Each route has a gate (Gate below) that is passed before its body is
// read: a request refused there, or one for no route of the table, is
// answered from its head, its body never read. Every request leaves one
// line on standard output:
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

// What a request must show in its head before its body is read.
enum class Gate {
  Open,
  EventKey,   // an X_ApiKey that names a location (PostEvent)
  AdminRead,  // an administrative client and Host (admin_access.h)
  AdminEdit,  // that, no foreign Origin, and a JSON body when one is sent
};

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
  Router& Handle(std::string method, std::string pattern, Handler handler, Gate gate = Gate::Open);

  // The path as the request log shows it: the key segment of
  // /tolvane/v1/locations/KEY... replaced by ***.
  static std::string LoggedPath(const std::string& path);

 private:
  struct Route {
    std::string method;
    std::string pattern;  // segments; ":name" takes one non-empty segment
    Handler handler;
    Gate gate;
  };

  // A route of the table for method and path; fills `param`.
  const Route* find(const std::string& method, const std::string& path, std::string& param) const;
  void miss(const Request& req, Response& res);

  // HttpService: answers one request and writes its log line.
  void Serve(const Request& req, Received received, Response& res) override;
  // The answer alone: the refusals of what the server could not read, else the route's.
  void answer(const Request& req, Received received, Response& res);
  // HttpService: the route's gate, from the head alone; a refusal is logged here.
  bool AdmitHead(const Request& req, Response& res) override;
  // The route of `req` if it passes its gate; otherwise answers and returns
  // nullptr. With the body already in (`whole`), the event key is left to
  // PostEvent, which looks it up anyway and answers the same.
  const Route* admit(const Request& req, Response& res, std::string& param, bool whole);

  // The largest event body the MySQL server takes; 0 until it is known.
  size_t eventLimit();
  bool isEventPost(const Request& req) const;

  App& app_;
  std::vector<Route> routes_;
  std::atomic<size_t> eventLimit_{0};
  HttpServer server_;
};

}  // namespace zurt
