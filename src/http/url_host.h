// The scheme and host of an absolute URL, read by the same parser and with
// the same flags as the exchanges of http_client.h, so that the host named
// here is the host an exchange would connect to.
//
//   ReadURLHost("HTTP://user@[::1]:8080/x")  ->  {"http", "[::1]"}
//   ReadURLHost("host/path")                 ->  nullopt (no scheme)
#pragma once

#include <optional>
#include <string>

namespace zurt {

struct URLHost {
  std::string scheme;  // lower case
  std::string host;    // as the parser gives it: an IPv6 literal in brackets
};

std::optional<URLHost> ReadURLHost(const std::string& url);

}  // namespace zurt
