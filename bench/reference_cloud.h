// zurtsync-cloud as a benchmark starts it: the kit's CloudProcess
// (tests/support/cloud_process.h) on a database of its own on the bench's
// MariaDB, with branches key-a and key-b and the project's full schema
// served as custom schema; with `https` also an HTTPS port, whose
// certificate (`cert`) is made for 127.0.0.1, serving the same document as
// base schema. Its output goes to the null device. The benchmark ends
// (exit 1) when the cloud cannot be started or does not answer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "platform/process.h"
#include "support/cloud_process.h"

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

inline zurt::test::CloudOptions BenchCloudOptions(bool https, std::vector<std::string> extraArgs = {}) {
  const std::string schema = zurt::test::ReadFile(zurt::test::SourceDir() / "schemas" / "esquemazurt.json");
  return {.https = https,
          .extraArgs = std::move(extraArgs),
          .branches = {{"AAA010101AA1", "key-a", 1, "A"}, {"BBB020202BB2", "key-b", 2, "B"}},
          .customSchema = schema,
          .baseSchema = schema,
          .quiet = true};
}

class ReferenceCloud {
 public:
  // `extraArgs` go to its command line ({"--no-batches"}).
  explicit ReferenceCloud(bool https = false, std::vector<std::string> extraArgs = {})
      : cloud_(BenchCloudOptions(https, std::move(extraArgs))),
        port(cloud_.port()),
        httpsPort(cloud_.httpsPort()),
        host(cloud_.url()),
        cert(https ? cloud_.certFile() : std::filesystem::path()) {}

 private:
  zurt::test::CloudProcess cloud_;

 public:
  const int port, httpsPort;
  const std::string host;  // http://127.0.0.1:PORT
  const std::filesystem::path cert;

  int Pid() const { return cloud_.pid(); }
  // Its MySQL database (made and dropped with it).
  const std::string& Database() const { return cloud_.database(); }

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
};
