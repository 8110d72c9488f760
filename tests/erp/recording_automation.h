// An automation object that records every call and answers as told, for
// tests of the ERP bridge: the ERP's side of the seam, nothing of ours.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "erp/razad.h"
#include "platform/automation.h"

namespace zurt::test {

struct RecordedCall {
  std::string method;
  std::vector<std::string> args;
  bool operator==(const RecordedCall&) const = default;
};

// How the object answers one method.
struct Answer {
  enum Kind { Text, NotText, CallFails };
  Answer(Kind k = Text, std::string t = "OK", std::string r = "")
      : kind(k), text(std::move(t)), releaseFailure(std::move(r)) {}
  Kind kind;
  std::string text;            // the result, or the failure's message
  std::string releaseFailure;  // non-empty: freeing the result fails with this
};

// Shared by the fake and the test, so the test can look after the object is gone.
struct AutomationLog {
  std::mutex mu;
  std::vector<RecordedCall> calls;
  std::map<std::string, Answer> answers;  // by method; absent: "OK"
  int releases = 0;
  std::chrono::milliseconds callTime{0};  // how long each call takes
  std::atomic<int> inside{0};             // calls in progress right now, any object
  std::atomic<int> mostInside{0};

  std::vector<RecordedCall> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    for (const auto& c : Calls()) out.push_back(c.method);
    return out;
  }
};

class RecordingAutomation : public Automation {
 public:
  explicit RecordingAutomation(std::shared_ptr<AutomationLog> log) : log_(std::move(log)) {}

  Result<AutomationReply> Call(const std::string& method, const std::vector<std::string>& args) override {
    int now = ++log_->inside;
    for (int seen = log_->mostInside; now > seen && !log_->mostInside.compare_exchange_weak(seen, now);) {
    }
    if (log_->callTime.count() > 0) std::this_thread::sleep_for(log_->callTime);
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(log_->mu);
      log_->calls.push_back({method, args});
      if (auto it = log_->answers.find(method); it != log_->answers.end()) answer = it->second;
    }
    --log_->inside;
    if (answer.kind == Answer::CallFails) return Fail(answer.text);
    AutomationReply reply;
    if (answer.kind == Answer::Text) reply.text = answer.text;
    if (!answer.releaseFailure.empty()) reply.released = Fail(answer.releaseFailure);
    return reply;
  }

  void Release() override {
    std::lock_guard<std::mutex> lock(log_->mu);
    ++log_->releases;
  }

 private:
  std::shared_ptr<AutomationLog> log_;
};

// A factory for NewRazaD that makes recording objects on `log`.
inline AutomationFactory RecordingFactory(std::shared_ptr<AutomationLog> log) {
  return [log](const std::string&) -> Result<std::unique_ptr<Automation>> {
    return std::unique_ptr<Automation>(std::make_unique<RecordingAutomation>(log));
  };
}

}  // namespace zurt::test
