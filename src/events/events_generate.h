// Generate with the generation time supplied by the caller, so the whole
// document can be checked against fixed bytes. EventXML::Generate calls it
// with the current time.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "events/events.h"

namespace zurt {

// The 14-digit local time of `t`: 20240307140509.
std::string EventTime(std::time_t t);

Result<std::string> GenerateAt(EventXML& ev, std::vector<Action> actions, std::time_t now);

}  // namespace zurt
