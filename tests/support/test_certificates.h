// A throwaway certificate authority and a server certificate it signed, for
// HTTPS servers on loopback in tests: DIR/ca.pem (to trust), DIR/srv.pem and
// DIR/srv.key (for the server, valid for localhost and 127.0.0.1, two days).
// Made with the openssl command; returns whether it succeeded.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace zurt::test {

inline bool MakeTestCertificates(const std::filesystem::path& dir) {
  auto p = [&](const char* f) { return (dir / f).string(); };
  WriteFile(dir / "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  const std::string cmd =
      "(openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=zurt-test-ca -keyout " +
      p("ca.key") + " -out " + p("ca.pem") +
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -subj /CN=localhost -keyout " +
      p("srv.key") + " -out " + p("srv.csr") + " && openssl x509 -req -days 2 -in " + p("srv.csr") + " -CA " +
      p("ca.pem") + " -CAkey " + p("ca.key") + " -CAcreateserial -extfile " + p("ext.cnf") + " -out " + p("srv.pem") +
      ") >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace zurt::test
