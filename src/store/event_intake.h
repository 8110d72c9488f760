// Storing an event the ERP posted so that the answer never lies about it.
//
// Each insert carries a token of its own, written with the row by the same
// statement (`eventosv2`.`token`, a unique key): no extra round trip. When
// the connection is lost while the insert runs, the row may or may not have
// committed, so the same insert is run again with the same token until the
// server answers, and then
//   - it stores the row: the first attempt stored nothing, and now never
//     can (its token is taken);
//   - it is refused as a duplicate of the token: the first attempt stored
//     the row (or is about to: the retry waited on its lock), and the row's
//     id is read by the token.
// The outcome:
//   Stored     the row is in the queue; `id` is its id;
//   NotStored  the server refused the insert or it never reached the
//              server: nothing is stored;
//   Unknown    the insert was cut short and the server did not answer again
//              before the deadline: the row may be there.
// `lost` keeps the failure that cut the first attempt short, when one did.
// Every failure met is reported with CtlError.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

enum class StoreOutcome { Stored, NotStored, Unknown };

struct StoredEvent {
  StoreOutcome outcome = StoreOutcome::NotStored;
  int64_t id = 0;
  Error err;   // why it is not Stored
  Error lost;  // the first attempt's failure when its outcome had to be learnt
};

StoredEvent StoreEvent(DB& db, std::string_view xml, std::chrono::steady_clock::time_point deadline);

// Adds the token column and its unique key to `eventosv2` when they are
// missing (databases made by older versions, or by the schema documents,
// which do not name it). Safe when the other worker does the same at once.
Error EnsureQueueToken(DB& db);

}  // namespace zurt
