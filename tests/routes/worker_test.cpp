// zurtsync-http as a process: its command line, its start-up failures and
// the routing around the handlers, on a worker without locations.
#include <gtest/gtest.h>

#include "routes/http_worker.h"
#include "support/raw_client.h"

namespace zurt::test {
namespace {

// Runs the built worker as a child process and judges it from outside, by its exit code, standard
// output, log files and HTTP answers. Each test starts its own worker with its own work directory,
// so no state passes between tests. Runs that are expected to end pass waitReady as false, because
// waiting for an answer would fail the test once the process exits; the others can send requests
// as soon as the constructor returns.
TEST(HttpWorkerCommandLine, OnlyTheExactWordVersionPrintsTheVersion) {
  HttpWorker version(Branches::Config(json::array()), {"version"}, /*waitReady=*/false);
  EXPECT_EQ(version.WaitExit(std::chrono::seconds(20)), 0);
  // WaitExit joins the output reader once the process has ended, so the text is complete here and
  // can be compared whole.
  EXPECT_EQ(version.Stdout(), "3.0.2\n");

  // Any other word is ignored: the worker starts and serves.
  HttpWorker capital(Branches::Config(json::array()), {"Version"});
  auto r = capital.Client()->Get("/tolvane/v1/hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(capital.Stdout().find("3.0.2\n"), std::string::npos);
}

TEST(HttpWorkerCommandLine, ExitsWithOneWhenItCannotStartOrListen) {
  // A null config means that no config.json is written, so the worker has to give up before it
  // announces its router.
  HttpWorker noConfig(nullptr, {}, /*waitReady=*/false);
  EXPECT_EQ(noConfig.WaitExit(std::chrono::seconds(30)), 1);
  EXPECT_EQ(noConfig.Stdout().find("Iniciando router http"), std::string::npos);

  json cfg = Branches::Config(json::array());
  // Declared before the second worker and so destroyed after it: the port stays taken for that
  // worker's whole life.
  httplib::Server holder;  // keeps the worker's port taken
  ASSERT_TRUE(holder.bind_to_port("0.0.0.0", std::stoi(cfg["portsrv"].get<std::string>())));
  HttpWorker portTaken(cfg, {}, /*waitReady=*/false);
  EXPECT_EQ(portTaken.WaitExit(std::chrono::seconds(30)), 1);
  EXPECT_NE(portTaken.Stdout().find("No se pudo iniciar router listen tcp :" + cfg["portsrv"].get<std::string>()),
            std::string::npos)
      << portTaken.Stdout();
  EXPECT_NE(portTaken.Logs().find("no se pudo abrir el puerto"), std::string::npos);  // services and error log
}

TEST(HttpWorkerRouting, AnswersTheTableRedirectsSlashesAndRefusesTheRest) {
  HttpWorker worker(Branches::Config(json::array()));
  // From here on json names this string and hides the JSON type, so the json entries in the table
  // below are content types.
  const std::string json = "application/json; charset=utf-8";
  struct Case {
    std::string method, path;
    int status;
    std::string body;         // exact body, or "" to skip
    std::string contentType;  // exact, or "" to skip
    std::string location;     // Location header of redirects
  };
  // The same unknown location gives 404 when it is named in the path but 400 when an event is
  // posted without a valid one. Redirects show up as such because the client does not follow them
  // by default. Just one extra slash is forgiven: hello/ is redirected, hello// is not found.
  const Case cases[] = {
      {"GET", "/tolvane/v1/hello", 200, R"({"msg":"Hello Tolvane"})", json, ""},
      {"GET", "/tolvane/v1/locations", 200, R"({"rows":null,"total":0})", json, ""},
      {"GET", "/tolvane/v1/locations/nadie", 404, R"({"msg":"Ubicacion no existe"})", json, ""},
      {"PUT", "/tolvane/v1/locations/nadie", 404, R"({"msg":"Ubicacion no existe"})", json, ""},
      {"DELETE", "/tolvane/v1/locations/nadie", 404, R"({"msg":"Ubicacion no existe"})", json, ""},
      {"POST", "/tolvane/v1/events", 400, R"({"msg":"Ubicacion no existe"})", json, ""},
      // one slash too many or too few: 301 for GET, 307 for the rest, the query kept
      {"GET", "/tolvane/v1/hello/", 301, "", "", "/tolvane/v1/hello"},
      {"GET", "/tolvane/v1/locations/?a=1", 301, "", "", "/tolvane/v1/locations?a=1"},
      {"GET", "/tolvane/v1/locations/k/", 301, "", "", "/tolvane/v1/locations/k"},
      {"POST", "/tolvane/v1/events/", 307, "", "", "/tolvane/v1/events"},
      {"POST", "/tolvane/v1/locations/", 307, "", "", "/tolvane/v1/locations"},
      {"DELETE", "/tolvane/v1/locations/k/", 307, "", "", "/tolvane/v1/locations/k"},
      // neither path nor method of the table
      {"GET", "/tolvane/v1/nada", 404, "404 page not found", "text/plain; charset=utf-8", ""},
      {"GET", "/tolvane/v1/hello//", 404, "404 page not found", "", ""},
      {"GET", "/hello", 404, "404 page not found", "", ""},
      {"DELETE", "/tolvane/v1/hello", 404, "404 page not found", "", ""},
      {"PUT", "/tolvane/v1/events", 404, "404 page not found", "", ""},
      {"PATCH", "/tolvane/v1/locations/k", 404, "404 page not found", "", ""},
      {"GET", "/tolvane/v1/locations/a/b", 404, "404 page not found", "", ""},
  };
  auto client = worker.Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    if (c.method != "GET" && c.method != "DELETE") {
      req.body = "{}";
      req.set_header("Content-Type", "application/json");
    }
    auto r = client->send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body);
    }
    if (!c.contentType.empty()) {
      EXPECT_EQ(r->get_header_value("Content-Type"), c.contentType);
    }
    if (!c.location.empty()) {
      EXPECT_EQ(r->get_header_value("Location"), c.location);
    }
  }

  auto greeting = client->Get("/");
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->status, 200);
  // The expected log path is made canonical because the temporary directory may be reached through
  // a symbolic link.
  EXPECT_EQ(greeting->body,
            "Hola, si ves esto ZURT Sync Cliente esta funcionado\nVersion: 3.0.2\n"
            "Cualquier problema comprobar en directorio de logs\n" +
                (std::filesystem::canonical(worker.dir()) / "logs").string());

  // One log line per request; the key segment never shows.
  EXPECT_TRUE(worker.WaitStdout("| 200 |"));
  // The greeting is the last request sent, so waiting for its line gives the earlier ones time to
  // arrive before the output is copied.
  EXPECT_TRUE(worker.WaitStdout("GET /\n"));
  const std::string out = worker.Stdout();
  EXPECT_NE(out.find("| 404 |"), std::string::npos);
  EXPECT_NE(out.find("| 307 |"), std::string::npos);
  EXPECT_NE(out.find("DELETE /tolvane/v1/locations/***"), std::string::npos);
  EXPECT_EQ(out.find("nadie"), std::string::npos) << out;
  // The key k occurs just in redirected and refused requests, and nadie in those that reach a
  // handler, so the two checks cover masking on both routes.
  EXPECT_EQ(out.find("locations/k"), std::string::npos) << out;
}

TEST(HttpWorkerRouting, BodiesOverTheLimitAreRefusedAndTheWorkerGoesOn) {
  HttpWorker worker(Branches::Config(json::array()));
  // 64 << 20 is 67108864 bytes, so this body is a single byte over the limit.
  const std::string big((64u << 20) + 1, 'x');
  // The second path is in no route, yet it must give 413 and not 404: the size limit comes before
  // routing.
  for (const char* path : {"/tolvane/v1/locations", "/tolvane/v1/nada"}) {
    SCOPED_TRACE(path);
    auto r = worker.Client()->Post(path, big, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(json::parse(r->body).value("msg", ""), "El cuerpo de la peticion excede el limite de 64 MiB");
  }
  auto hello = worker.Client()->Get("/tolvane/v1/hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
}

// The trailing-slash redirect writes the path into its Location header: a
// line break smuggled in %-encoded must not end that header and start
// another, and whatever else the path holds goes back %-encoded.
TEST(HttpWorkerRouting, NoAnswerHeaderCarriesWhatATargetSmuggles) {
  HttpWorker worker(Branches::Config(json::array()));
  // Cuts the answer after the line break that ends its last header, so a search for a full header
  // line also matches the last one.
  auto head = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 2); };
  // Decoded, these hold CR LF in a fixed path, a lone LF after the slash, CR LF within a location
  // key, and a NUL. Each must be refused with 400, not redirected.
  for (const std::string target : {"/tolvane/v1/hello%0d%0aSet-Cookie:%20robada=1/", "/tolvane/v1/hello/%0a",
                                   "/tolvane/v1/locations/k%0d%0aSet-Cookie:%20robada=1/", "/%00/"}) {
    SCOPED_TRACE(target);
    RawClient client(worker.port());
    ASSERT_TRUE(client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string answer = client.ReadAnswer(std::chrono::milliseconds(5000));
    EXPECT_EQ(RawClient::Status(answer), 400) << answer;
    EXPECT_EQ(head(answer).find("robada"), std::string::npos) << answer;
  }
  RawClient client(worker.port());
  // The key decodes to an n with tilde, a space, an x and a question mark. The encoded %3F must
  // stay encoded in the Location header: written as a plain question mark it would start the query
  // early, ahead of the real ?a=1.
  ASSERT_TRUE(client.Send("GET /tolvane/v1/locations/%C3%B1%20x%3F/?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string answer = client.ReadAnswer(std::chrono::milliseconds(5000));
  EXPECT_EQ(RawClient::Status(answer), 301) << answer;
  EXPECT_NE(head(answer).find("\r\nLocation: /tolvane/v1/locations/%C3%B1%20x%3F?a=1\r\n"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace zurt::test
