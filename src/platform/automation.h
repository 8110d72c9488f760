// A small dispatch interface to an automation object: created by ProgID,
// called by method name with text arguments, released once.
//
// On Windows the object is a COM IDispatch (automation_com_windows.cpp);
// every call is run on one apartment thread that belongs to the object, so
// callers may come from any thread. Elsewhere a stand-in takes its place
// (automation_standin.cpp): it keeps a journal of the calls in the data
// directory named by "setdbdir" and answers "OK", or what the optional
// razad-answers.json of that directory tells it to answer.
//
// Calls are not serialised here; the caller holds whatever lock it needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zurt {

// What a method returned when the call itself succeeded.
struct AutomationReply {
  std::optional<std::string> text;  // the result when it was text (UTF-8); empty otherwise
  Error released;                   // outcome of freeing the result value
};

class Automation {
 public:
  virtual ~Automation() = default;

  // Calls `method` with the arguments in order. An Error is a failure of the
  // call itself (no such method, the object raised an exception, ...).
  virtual Result<AutomationReply> Call(const std::string& method, const std::vector<std::string>& args) = 0;

  // Gives up the object. Calls after Release fail; a second Release does nothing.
  virtual void Release() = 0;
};

// Creates the object registered under `progId`. Which implementation answers
// is chosen when the program is linked.
Result<std::unique_ptr<Automation>> CreateAutomation(const std::string& progId);

}  // namespace zurt
