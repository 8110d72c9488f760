/*
 * Keeps the outcome of the one body read and builds the answers handlers send. JSON answers pass
 * through AnswerJSONText, which sets status and content type in one place.
 */
#include "routes/exchange.h"

#include "routes/refusal_log.h"
#include "utils/json_text.h"

namespace zurt {

const Result<std::string>& Exchange::ReadBody() {
  if (!read_) {
    // The source runs once; it also sets tooLarge_ through the reference, so TooLarge() means
    // something only after this call.
    read_ = true;
    body_ = source_(tooLarge_);
  }
  return body_;
}

void AnswerJSON(Response& res, int status, const nlohmann::json& body) { AnswerJSONText(res, status, DumpJson(body)); }

void AnswerJSONText(Response& res, int status, std::string json) {
  res.status = status;
  res.SetContent(std::move(json), "application/json; charset=utf-8");
}

void AnswerText(Response& res, int status, const std::string& text) {
  res.status = status;
  res.SetContent(text, "text/plain; charset=utf-8");
}

// Call only when ReadBody() has failed, since error() is taken unchecked.
void AnswerBodyFailure(Exchange& ex, const char* msg, bool withError) {
  const Error err = ex.ReadBody().error();
  ReportRefused(ex.req.remote_addr, ex.TooLarge() ? kBodyTooLargeMsg : msg, err);
  if (ex.TooLarge()) return AnswerJSON(ex.res, 413, {{"msg", kBodyTooLargeMsg}});
  nlohmann::json body = {{"msg", msg}};
  if (withError) body["error"] = err.message();
  AnswerJSON(ex.res, 500, body);
}

}  // namespace zurt
