// Certificates trusted for one HTTPS exchange besides the system's store.
//
// A PEM bundle adds to the system's trust store for one libcurl exchange; it
// never replaces the store. How depends on the TLS stack: with OpenSSL
// (tls_trust_posix.cpp) the bundle's certificates are added to the store of
// the exchange's TLS context. The Windows TLS stack (tls_trust_windows.cpp)
// offers no hook into its store, and a CA file handed to it replaces the
// store, so there the exchange runs against the system store first and, only
// when the server's certificate is not trusted there (nothing has been sent
// yet), once more against the bundle.
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

#include "base/error.h"

namespace zurt {

class ExtraTrust {
 public:
  // Reads the bundle at `path`: an error when it cannot be read or holds no
  // PEM certificate.
  static Result<std::unique_ptr<ExtraTrust>> Load(const std::string& path);
  ~ExtraTrust();

  // Sets `handle` up before its first perform. The object must outlive the
  // exchange.
  Error Apply(CURL* handle);
  // After a perform that ended with `rc`: whether to perform once more, the
  // handle being set up for it.
  bool Retry(CURL* handle, CURLcode rc);

  struct Certificates;

 private:
  explicit ExtraTrust(std::unique_ptr<Certificates> certs);
  // The bundle's text (tls_trust.cpp, shared by both systems).
  static Result<std::string> readBundle(const std::string& path);
  std::unique_ptr<Certificates> certs_;
};

}  // namespace zurt
