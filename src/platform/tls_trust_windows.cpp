/*
 * Load checks for a PEM certificate header and keeps the path. Apply leaves the first perform to
 * the system store; Retry points the handle at the bundle when verification failed.
 */
#include "platform/tls_trust.h"

namespace zurt {

// Only the bundle's path is kept: the TLS stack reads the file itself.
struct ExtraTrust::Certificates {
  std::string path;
};

ExtraTrust::ExtraTrust(std::unique_ptr<Certificates> certs) : certs_(std::move(certs)) {}
ExtraTrust::~ExtraTrust() = default;

Result<std::unique_ptr<ExtraTrust>> ExtraTrust::Load(const std::string& path) {
  Result<std::string> pem = readBundle(path);
  if (!pem.ok()) return pem.error();
  if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Fail("el archivo de certificados " + path + " no contiene certificados PEM");
  }
  return std::unique_ptr<ExtraTrust>(new ExtraTrust(std::make_unique<Certificates>(Certificates{path})));
}

Error ExtraTrust::Apply(CURL*) { return Error(); }

bool ExtraTrust::Retry(CURL* handle, CURLcode rc) {
  // Other results, success included, are final: the request may already have reached the server.
  if (rc != CURLE_PEER_FAILED_VERIFICATION) return false;
  curl_easy_setopt(handle, CURLOPT_CAINFO, certs_->path.c_str());
  return true;
}

}  // namespace zurt
