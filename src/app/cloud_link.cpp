#include "app/cloud_link.h"

#include "base/ascii.h"
#include "http/ip_address.h"
#include "http/url_host.h"

namespace zurt {
namespace {

bool onLoopback(const std::string& host) {
  std::string name = AsciiLower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost") return true;
  const std::optional<IPAddress> address = ParseIPAddress(name);
  return address && IsLoopback(*address);
}

}  // namespace

Error CheckCloudLink(const std::string& apiHost, bool permitHttp) {
  if (permitHttp) return {};
  const std::optional<URLHost> url = ReadURLHost(apiHost);
  if (!url || url->scheme != "http" || onLoopback(url->host)) return {};
  return Fail(kCleartextCloudMsg);
}

}  // namespace zurt
