#include "platform/tls_trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

namespace zurt {

// The certificates of the bundle, parsed once per exchange and freed with it.
struct ExtraTrust::Certificates {
  std::vector<X509*> certs;
  ~Certificates() {
    for (X509* c : certs) X509_free(c);
  }
};

namespace {

// Called by libcurl once the system's trust store is loaded into the TLS
// context: adds our certificates to that same store.
CURLcode addCertificates(CURL*, void* sslctx, void* userdata) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* cert : static_cast<ExtraTrust::Certificates*>(userdata)->certs) {
    X509_STORE_add_cert(store, cert);  // a certificate already in the store is not an error
  }
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

ExtraTrust::ExtraTrust(std::unique_ptr<Certificates> certs) : certs_(std::move(certs)) {}
ExtraTrust::~ExtraTrust() = default;

Result<std::unique_ptr<ExtraTrust>> ExtraTrust::Load(const std::string& path) {
  Result<std::string> pem = readBundle(path);
  if (!pem.ok()) return pem.error();
  auto certs = std::make_unique<Certificates>();
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (bio == nullptr) return Fail("no es posible leer el archivo de certificados " + path);
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs->certs.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM text leaves a "no start line" error behind
  if (certs->certs.empty()) return Fail("el archivo de certificados " + path + " no contiene certificados PEM");
  return std::unique_ptr<ExtraTrust>(new ExtraTrust(std::move(certs)));
}

Error ExtraTrust::Apply(CURL* handle) {
  if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addCertificates) != CURLE_OK) {
    return Fail("el cliente HTTP no permite agregar certificados de confianza");
  }
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, certs_.get());
  // A cached trust store would be shared with other exchanges; ours is private.
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  return Error();
}

bool ExtraTrust::Retry(CURL*, CURLcode) { return false; }

}  // namespace zurt
