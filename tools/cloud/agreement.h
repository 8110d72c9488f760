// Whether the branches hold the same data: each branch's mirror digests
// (event_store.h) compared with the other branches' at the same point of
// the sequence.
//
// A digest names the point at which its branch had applied every event of
// the sequence up to it and none after (EventStore::CaughtUpPoint), so two
// digests of one point come from mirrors that applied the same events, and
// any difference between them is a real disagreement. For each branch the
// newest of its points that another branch also posted is compared:
//   "en acuerdo"   every table has the same rows and digest there;
//   "difiere"      some table differs (named, with the branches it differs from);
//   "sin comparar" no other branch has a digest of any of its points yet;
//   "sin digesto"  the branch has posted none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_store.h"

namespace zurt::cloud {

struct Agreement {
  std::string state;                // one of the four above
  int64_t point = 0;                // the point compared (or the newest posted, for "sin comparar")
  std::vector<std::string> tables;  // "difiere": the tables that differ
  std::vector<std::string> peers;   // the branches compared with (API keys)
};

// API key to its branch's agreement, for every branch in `digests`.
std::map<std::string, Agreement> CompareDigests(const std::map<std::string, std::vector<StoredDigest>>& digests);

// {"estado", "punto", "tablas", "texto"}: "en acuerdo hasta #N", "difiere en
// clientes, arts (#N)", "sin comparar (#N)" or "sin digesto".
nlohmann::ordered_json AgreementJson(const Agreement& a);

}  // namespace zurt::cloud
