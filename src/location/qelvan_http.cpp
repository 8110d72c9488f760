#include "location/qelvan_http.h"

#include <curl/curl.h>
#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace zurt {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t appendBody(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}

#ifdef _WIN32
// The Windows TLS stack (schannel) offers no hook into its trust store, and a
// CA file handed to it replaces the system store. So DoHttp runs the exchange
// against the system store first and, only when the server's certificate is
// not trusted there (nothing has been sent yet), once more against the bundle.
struct PemCertificates {
  std::vector<std::string> certs;  // the PEM blocks, only counted here
};

Error readPemCertificates(const std::string& path, PemCertificates& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("no es posible leer el archivo de certificados " + path);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    out.certs.push_back(pem.substr(at, begin.size()));
  }
  if (out.certs.empty()) return Fail("el archivo de certificados " + path + " no contiene certificados PEM");
  return Error();
}
#else
// The certificates of a PEM text, parsed once per exchange; owned here and
// freed when the exchange ends.
struct PemCertificates {
  std::vector<X509*> certs;
  ~PemCertificates() {
    for (X509* c : certs) X509_free(c);
  }
};

Error readPemCertificates(const std::string& path, PemCertificates& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("no es posible leer el archivo de certificados " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return Fail("no es posible leer el archivo de certificados " + path);
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.certs.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();  // the end of the PEM text leaves a "no start line" error behind
  if (out.certs.empty()) return Fail("el archivo de certificados " + path + " no contiene certificados PEM");
  return Error();
}

// Called by libcurl once the system's trust store is loaded into the TLS
// context: adds our certificates to that same store.
CURLcode addCertificates(CURL*, void* sslctx, void* userdata) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* cert : static_cast<PemCertificates*>(userdata)->certs) {
    X509_STORE_add_cert(store, cert);  // a certificate already in the store is not an error
  }
  ERR_clear_error();
  return CURLE_OK;
}

#endif

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

HttpResponse DoHttp(const HttpRequest& req) {
  HttpResponse res;
  const std::string what = req.Method + " \"" + req.URL + "\": ";
  auto fail = [&](const std::string& msg) {
    res.Err = Fail(what + msg);
    return res;
  };

  initCurlOnce();

  // Parse first, without scheme guessing, so "host/path" fails here instead
  // of being sent somewhere libcurl guessed.
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  if (!url) return fail("sin memoria");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, req.URL.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return fail(curl_url_strerror(rc));
  }

  PemCertificates extra;
  if (!req.ExtraCAFile.empty()) {
    if (Error err = readPemCertificates(req.ExtraCAFile, extra); !err.ok()) return fail(err.message());
  }

  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return fail("no es posible iniciar el cliente HTTP");
  CURL* c = h.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on many threads
  curl_easy_setopt(c, CURLOPT_TIMEOUT, req.TimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.Body);

  if (req.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.Method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.Body.c_str());
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : req.Headers) addHeader(name + ": " + value);
  addHeader("Expect:");  // no 100-continue round trip for larger bodies
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

#ifndef _WIN32
  if (!extra.certs.empty()) {
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addCertificates) != CURLE_OK) {
      return fail("el cliente HTTP no permite agregar certificados de confianza");
    }
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra);
    // A cached trust store would be shared with other exchanges; ours is private.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
#endif

  CURLcode rc = curl_easy_perform(c);
#ifdef _WIN32
  if (rc == CURLE_PEER_FAILED_VERIFICATION && !extra.certs.empty()) {
    res.Body.clear();
    errbuf[0] = '\0';
    curl_easy_setopt(c, CURLOPT_CAINFO, req.ExtraCAFile.c_str());
    rc = curl_easy_perform(c);
  }
#endif
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  res.Status = static_cast<int>(status);
  if (rc != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  return res;
}

}  // namespace zurt
