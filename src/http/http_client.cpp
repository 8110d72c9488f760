#include "http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "base/mutex.h"
#include "http/gzip.h"
#include "platform/tls_trust.h"

namespace zurt {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A body of unknown length grows by doubling up to this.
constexpr size_t kGrowthStep = 1 << 20;

// Where the body goes: into `res.Body` up to the request's limit.
struct BodySink {
  CURL* curl;
  HttpResponse& res;
  size_t limit;  // 0: none
  bool lengthSeen = false;
  // The answer came content-encoded (and is decoded on the way here): its
  // declared length is not the body's, so only the bytes decoded count.
  bool encoded = false;

  // What libcurl hands over; a short count stops the exchange.
  size_t take(const char* data, size_t n) {
    if (limit == 0) {
      res.Body.append(data, n);
      return n;
    }
    if (!lengthSeen) {
      lengthSeen = true;
      curl_off_t declared = -1;
      if (!encoded && curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
          declared >= 0) {
        res.BodyBytes = declared;
        // Longer than allowed: only its first bytes are read, to show what it was.
        if (static_cast<uint64_t>(declared) > limit) res.TooLarge = true;
        else res.Body.reserve(static_cast<size_t>(declared));
      }
    }
    if (res.TooLarge) {
      const size_t room = kTooLargeKeptBytes - std::min(res.Body.size(), kTooLargeKeptBytes);
      res.Body.append(data, std::min(n, room));
      return res.Body.size() >= kTooLargeKeptBytes ? 0 : n;
    }
    if (n > limit - res.Body.size()) {
      res.TooLarge = true;
      res.Body.resize(std::min(res.Body.size(), kTooLargeKeptBytes));
      res.Body.shrink_to_fit();
      return 0;
    }
    // A large body is never copied to grow: its declared length is reserved
    // at once, and one of unknown length, past kGrowthStep, gets the whole
    // limit reserved. That is address space only (pages count as they are
    // written), where growing by copies would leave each copy's memory held.
    if (res.Body.size() + n > res.Body.capacity()) {
      const size_t doubled = std::max(res.Body.size() + n, 2 * res.Body.capacity());
      res.Body.reserve(doubled <= kGrowthStep ? doubled : limit);
    }
    res.Body.append(data, n);
    return n;
  }
};

size_t appendBody(char* ptr, size_t size, size_t nmemb, void* userdata) {
  return static_cast<BodySink*>(userdata)->take(ptr, size * nmemb);
}

// Notes a Content-Encoding header line of the answer (other than identity).
size_t noteHeader(char* line, size_t size, size_t nitems, void* userdata) {
  const std::string_view text(line, size * nitems);
  constexpr std::string_view name = "content-encoding:";
  if (text.size() > name.size() && EqualFold(text.substr(0, name.size()), name)) {
    std::string_view value = text.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    if (!value.empty() && !EqualFold(value, "identity")) static_cast<BodySink*>(userdata)->encoded = true;
  }
  return size * nitems;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One exchange on handle `c`, whose options are all set here (the caller
// gives a new handle or one just reset).
HttpResponse runExchange(CURL* c, const HttpRequest& req) {
  HttpResponse res;
  const std::string what = req.Method + " \"" + req.URL + "\": ";
  auto fail = [&](const std::string& msg) {
    res.Err = Fail(what + msg);
    return res;
  };

  // Parse first, without scheme guessing, so "host/path" fails here instead
  // of being sent somewhere libcurl guessed.
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  if (!url) return fail("sin memoria");
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, req.URL.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return fail(curl_url_strerror(rc));
  }

  std::unique_ptr<ExtraTrust> trust;
  if (!req.ExtraCAFile.empty()) {
    Result<std::unique_ptr<ExtraTrust>> loaded = ExtraTrust::Load(req.ExtraCAFile);
    if (!loaded.ok()) return fail(loaded.error().message());
    trust = std::move(*loaded);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on many threads
  curl_easy_setopt(c, CURLOPT_TIMEOUT, req.TimeoutSeconds);
  BodySink sink{c, res, req.MaxBodyBytes};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, noteHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);

  std::string compressed;
  if (req.Method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    const std::string* body = &req.Body;
    if (req.GzipBody) {
      Result<std::string> gz = GzipCompress(req.Body);
      if (!gz.ok()) return fail(gz.error().message());
      compressed = std::move(*gz);
      body = &compressed;
    }
    if (req.Method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  }
  if (req.AcceptGzip) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (req.MaxSendBytesPerSecond > 0) {
    curl_easy_setopt(c, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(req.MaxSendBytesPerSecond));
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
  if (req.GzipBody) addHeader("Content-Encoding: gzip");
  addHeader("Expect:");  // no 100-continue round trip for larger bodies
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (trust) {
    if (Error err = trust->Apply(c); !err.ok()) return fail(err.message());
  }

  CURLcode rc = curl_easy_perform(c);
  if (trust && trust->Retry(c, rc)) {
    res.Body.clear();
    res.TooLarge = false;
    res.BodyBytes = -1;
    sink.lengthSeen = false;
    sink.encoded = false;
    errbuf[0] = '\0';
    rc = curl_easy_perform(c);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  res.Status = static_cast<int>(status);
  if (res.TooLarge) {
    return fail("respuesta de " +
                (res.BodyBytes >= 0 ? std::to_string(res.BodyBytes) : "mas de " + std::to_string(req.MaxBodyBytes)) +
                " bytes, mayor que el limite de " + std::to_string(req.MaxBodyBytes) + " bytes");
  }
  if (rc != CURLE_OK) return fail(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  return res;
}

}  // namespace

HttpResponse DoHttp(const HttpRequest& req) {
  initCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) {
    HttpResponse res;
    res.Err = Fail(req.Method + " \"" + req.URL + "\": no es posible iniciar el cliente HTTP");
    return res;
  }
  return runExchange(h.get(), req);
}

// The handle keeps the connection cache and the TLS session cache; the
// mutex keeps one exchange at a time on it (libcurl forbids more).
struct HttpSession::Handle {
  Mutex mu;
  std::unique_ptr<CURL, CurlDeleter> curl GUARDED_BY(mu);
};

HttpSession::HttpSession() : handle_(std::make_unique<Handle>()) {}
HttpSession::~HttpSession() = default;

HttpResponse HttpSession::Do(const HttpRequest& req) {
  initCurlOnce();
  MutexLock lock(handle_->mu);
  if (!handle_->curl) handle_->curl.reset(curl_easy_init());
  if (!handle_->curl) return DoHttp(req);  // no handle to keep: a one-off exchange
  // Reset clears the previous request's options; the live connection and
  // the TLS sessions stay in the handle.
  curl_easy_reset(handle_->curl.get());
  HttpResponse res = runExchange(handle_->curl.get(), req);
  // Nothing of this exchange (buffers, headers) stays pointed at.
  curl_easy_reset(handle_->curl.get());
  return res;
}

}  // namespace zurt
