/*
 * Has libcurl parse the URL, then copies out scheme and host, giving nullopt when parsing fails or
 * either is empty.
 */
#include "http/url_host.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"

namespace zurt {

std::optional<URLHost> ReadURLHost(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text != nullptr) out = text;
    // The text belongs to the caller and is already copied; curl_free accepts the null left by a
    // failed get.
    curl_free(text);
    return out;
  };
  URLHost out{AsciiLower(part(CURLUPART_SCHEME)), part(CURLUPART_HOST)};
  if (out.scheme.empty() || out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace zurt
