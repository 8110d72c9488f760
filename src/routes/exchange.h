// One HTTP exchange as a handler sees it: the request, the answer being
// built, the route's path parameter and a one-shot reader of the body.
//
// The server reads the body before the handler runs; ReadBody hands it
// over, or the failure to read it: a client that left, or a body over the
// limit (TooLarge() set; the handler answers 413, AnswerBodyFailure does it
// for them).
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "http/http_message.h"
#include "utils/errors.h"

namespace zurt {

// Largest request body the worker accepts.
inline constexpr size_t kMaxBodyBytes = 64u << 20;
inline constexpr const char* kBodyTooLargeMsg = "El cuerpo de la peticion excede el limite de 64 MiB";

class Exchange {
 public:
  using BodySource = std::function<Result<std::string>(bool& tooLarge)>;

  Exchange(const Request& req, Response& res, std::string param, BodySource source)
      : req(req), res(res), param(std::move(param)), source_(std::move(source)) {}

  const Request& req;
  Response& res;
  const std::string param;  // the :apikey segment; empty on routes without one

  // The whole body. Reads it at the first call; later calls repeat the outcome.
  const Result<std::string>& ReadBody();
  bool TooLarge() const { return tooLarge_; }

 private:
  BodySource source_;
  bool read_ = false;
  bool tooLarge_ = false;
  Result<std::string> body_ = std::string();
};

// A JSON answer: keys sorted, <, > and & escaped, "application/json; charset=utf-8".
void AnswerJSON(Response& res, int status, const nlohmann::json& body);
// The same answer from JSON text already written as AnswerJSON would write it.
void AnswerJSONText(Response& res, int status, std::string json);
// A plain-text answer, "text/plain; charset=utf-8".
void AnswerText(Response& res, int status, const std::string& text);
// The answer for a body that could not be read: 413 with kBodyTooLargeMsg
// when it was over the limit, else 500 with `msg` (and "error" when
// `withError`). The failure is logged with CtlError first.
void AnswerBodyFailure(Exchange& ex, const char* msg, bool withError);

}  // namespace zurt
