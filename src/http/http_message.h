// A request and its answer as the handlers of zurtsync-http see them,
// independent of the server underneath.
//
// Request: method as sent ("GET"), the target as sent ("/a/b?x=1"), the
// path with %XX decoded and no query ("/a/b"), the peer's address and the
// whole body. Header names compare without regard to case.
// Response: a status, headers in the order set and a body; SetContent
// sets the body and its Content-Type.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zurt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;
  std::string path;
  std::string remote_addr;
  HttpHeaders headers;
  std::string body;

  // The first header named `name` (any letter case); "" when there is none.
  std::string Header(const std::string& name) const;
};

struct Response {
  int status = 200;
  HttpHeaders headers;
  std::string body;

  // Replaces a header of the same name (any letter case).
  void SetHeader(const std::string& name, const std::string& value);
  std::string Header(const std::string& name) const;
  void SetContent(std::string text, const std::string& contentType);
};

// "%41b%2f" -> "Ab/"; a '%' not followed by two hex digits stays as it is.
std::string DecodePercent(const std::string& text);

}  // namespace zurt
