// The files of the automation stand-ins. The stand-in of the ERP's object
// (where COM is not available) and the COM test server used under Wine write
// and read the same two files in DIR, the directory of the last accepted
// "setdbdir":
//   razad-journal.jsonl  one JSON line per call:
//                        {"time": "<RFC 3339 local>", "method": "...", "args": ["...", ...]}
//   razad-answers.json   an object mapping method names, compared without
//                        regard to case, to rehearsed answers; its entry
//                        "hold" asks the Linux stand-in to hold a call
//                        (automation_standin.cpp)
//   razad-held           the calls held so far, one "METHOD TEXT" line each
// File access stays with each caller: paths are spelled differently per
// platform.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zurt {

inline constexpr const char* kAutomationJournal = "razad-journal.jsonl";
inline constexpr const char* kAutomationAnswers = "razad-answers.json";
inline constexpr const char* kAutomationHeld = "razad-held";

// The journal line of one call stamped with the current local time, newline
// included. < > & are escaped like in every JSON file of the system and
// invalid UTF-8 becomes U+FFFD.
std::string AutomationJournalLine(const std::string& method, const std::vector<std::string>& args);

// The rehearsed answer for `method` in the text of an answers file, if it
// has one; an error when the text is not a JSON object.
Result<std::optional<nlohmann::json>> FindRehearsedAnswer(const std::string& answersText, const std::string& method);

}  // namespace zurt
