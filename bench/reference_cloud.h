// zurtsync-cloud as a benchmark starts it: in folder `dir`, on its own
// database of the bench's MariaDB, with branches key-a and key-b and the
// project's full schema served as custom schema; with `https` also an HTTPS
// port, whose certificate (`cert`) is made for 127.0.0.1, serving the same
// document as base schema. The benchmark ends (exit 1) when the cloud cannot
// be started or does not answer.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_env.h"
#include "http/http_client.h"
#include "platform/net.h"
#include "platform/process.h"

// Runs a program to its end with its output discarded; whether it exited with 0.
inline bool RunQuietly(const std::vector<std::string>& argv) {
  zurt::ProcessSpec spec;
  spec.program = argv[0];
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.out = zurt::Stdio::Null;
  spec.err = zurt::Stdio::Null;
  auto child = zurt::StartProcess(spec);
  if (!child.ok()) return false;
  auto code = (*child)->Wait();
  return code.ok() && *code == 0;
}

class ReferenceCloud {
 public:
  int port = 0, httpsPort = 0;
  std::string host;  // http://127.0.0.1:PORT
  std::filesystem::path cert;

  ReferenceCloud(const BenchMysql& m, const std::filesystem::path& dir, const std::filesystem::path& bin,
                 const std::string& database, bool https = false) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    WriteAll(dir / "mysql.json", nlohmann::json{{"host", m.host}, {"port", m.port}, {"user", m.user},
                                                {"password", m.password}, {"database", database}}.dump());
    WriteAll(dir / "branches.json",
             R"([{"rfc":"AAA010101AA1","apikey":"key-a","idubicacion":1,"nombre":"A"},)"
             R"({"rfc":"BBB020202BB2","apikey":"key-b","idubicacion":2,"nombre":"B"}])");
    WriteAll(dir / "schema.json", ReadAll(fs::path(ZURT_SOURCE_DIR) / "schemas" / "esquemazurt.json"));
    port = zurt::FreeLoopbackPort();
    host = "http://127.0.0.1:" + std::to_string(port);
    zurt::ProcessSpec spec;
    spec.program = (bin / "zurtsync-cloud").string();
    spec.args = {"--port", std::to_string(port), "--mysql-config", "mysql.json", "--branches", "branches.json",
                 "--schema-custom", "schema.json"};
    if (https) {
      cert = dir / "cert.pem";
      if (!RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       (dir / "key.pem").string(), "-out", cert.string()}))
        fail("openssl could not make the test certificate");
      httpsPort = zurt::FreeLoopbackPort();
      spec.args.insert(spec.args.end(),
                       {"--https-port", std::to_string(httpsPort), "--cert", "cert.pem", "--key", "key.pem",
                        "--schema-base", "schema.json"});
    }
    spec.workingDir = dir.string();
    spec.out = zurt::Stdio::Null;
    auto started = zurt::StartProcess(spec);
    if (!started.ok()) fail(started.error().message());
    child_ = std::move(*started);
    for (int i = 0; i < 200; ++i) {
      zurt::HttpRequest req;
      req.URL = host + "/";
      if (zurt::DoHttp(req).Status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail("it did not answer");
  }
  ~ReferenceCloud() {  // the end of the benchmark: nothing to do about a failed stop
    (void)child_->Terminate();
    (void)child_->Wait();
  }
  ReferenceCloud(const ReferenceCloud&) = delete;
  ReferenceCloud& operator=(const ReferenceCloud&) = delete;

  int Pid() const { return child_->Pid(); }

  // A request to the cloud's plain HTTP port as the branch of `key`.
  zurt::HttpResponse Call(const std::string& method, const std::string& route, const std::string& key,
                          const std::string& body = "") const {
    return zurt::DoHttp(Request(method, route, key, body));
  }
  // The same request, for a caller that sends it on a kept connection
  // (zurt::HttpSession), as the engine does.
  zurt::HttpRequest Request(const std::string& method, const std::string& route, const std::string& key,
                            const std::string& body = "") const {
    zurt::HttpRequest req;
    req.Method = method;
    req.URL = host + route;
    req.Body = body;
    req.Headers = {{"Content-Type", "application/json"}, {"X-Apikey", key}, {"Access-Control-Allow-Origin", "*"}};
    return req;
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "zurtsync-cloud: %s\n", why.c_str());
    std::exit(1);
  }

  std::unique_ptr<zurt::ChildProcess> child_;
};
