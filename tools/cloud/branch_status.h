// The sync status document a branch posts after each batch:
//   {"sent":     {"success": {"id", "datetime"}, "failure": {"id", "datetime", "description"}},
//    "received": {"success": {...},               "failure": {...}},
//    "conflicts": N}   (the branch's conflicts of the last 24 hours, when it counts them)
// Read leniently (keys in any letter case, ids as integers or floats,
// missing values as 0 / empty), since the service only displays it and
// uses received.success.id as the branch's position in the event stream.
#pragma once

#include <cstdint>
#include <string>

#include "utils/errors.h"

namespace zurt::cloud {

struct StatusSide {
  int64_t successId = 0;
  std::string successTime;
  int64_t failureId = 0;  // 0: no pending failure
  std::string failureTime;
  std::string failureDescription;
};

struct BranchStatus {
  StatusSide sent;
  StatusSide received;
  int64_t conflicts = -1;  // -1: the branch does not say
};

// Fails only when the text is not a JSON object.
Result<BranchStatus> ParseBranchStatus(const std::string& jsonText);

}  // namespace zurt::cloud
