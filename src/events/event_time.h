// The time attribute of an event document: 14 digits AAAAMMDDhhmmss, a
// real date and time. Intake refuses any other (the cloud client could
// never send it) and the cloud client splits it into its date and hour.
#pragma once

#include <string>
#include <string_view>

#include "utils/errors.h"

namespace zurt {

// The six fields (year, month, day, hour, minute, second) of a valid time;
// false when `time14` is not one. Allocates nothing: intake runs it on
// every event.
bool ReadEventTime(std::string_view time14, int (&fields)[6]);

// ReadEventTime's verdict as an error naming the text.
Error CheckEventTime(const std::string& time14);

}  // namespace zurt
