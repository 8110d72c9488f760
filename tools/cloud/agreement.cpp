/*
 * Decides for each branch whether its tables match those of the others, by comparing digests
 * stored for the same point. CompareDigests walks a branch's digests in the order given, stops at
 * the first point that another branch shares, and collects the tables that differ from any of
 * those peers. AgreementJson then turns the outcome into JSON with a Spanish summary, choosing the
 * wording by the state string, so the two functions must spell the states alike.
 */
#include "agreement.h"

#include <set>

namespace zurt::cloud {
namespace {

// Table name to "rows/digest"; an unreadable document reads as no tables.
std::map<std::string, std::string> tablesOf(const std::string& tablas) {
  std::map<std::string, std::string> out;
  // With exceptions off, a parse failure yields a discarded value, which is not an array and so
  // falls into the next check.
  auto doc = nlohmann::json::parse(tablas, nullptr, false);
  if (!doc.is_array()) return out;
  for (const auto& t : doc) {
    if (!t.is_object() || !t.contains("tabla") || !t["tabla"].is_string()) continue;
    // Dumping keeps JSON types apart: 3 rows with digest "ab" become 3/"ab", quotes included, and
    // a missing member reads as null.
    out[t["tabla"].get<std::string>()] =
        t.value("filas", nlohmann::json()).dump() + "/" + t.value("digest", nlohmann::json()).dump();
  }
  return out;
}

const StoredDigest* atPoint(const std::vector<StoredDigest>& digests, int64_t point) {
  for (const StoredDigest& d : digests)
    if (d.point == point) return &d;
  return nullptr;
}

}  // namespace

std::map<std::string, Agreement> CompareDigests(const std::map<std::string, std::vector<StoredDigest>>& digests) {
  std::map<std::string, Agreement> out;
  for (const auto& [apikey, own] : digests) {
    // This result stands unless a shared point is found below; it carries the first, newest point.
    Agreement a{own.empty() ? "sin digesto" : "sin comparar", own.empty() ? 0 : own.front().point, {}, {}};
    // With own points 9 and 7 and a peer at 7 and 5, 9 finds no peer and 7 is compared. The walk
    // relies on the caller's newest-first order.
    for (const StoredDigest& mine : own) {  // newest point first
      std::set<std::string> differing;
      std::vector<std::string> peers;
      const auto myTables = tablesOf(mine.tablas);
      for (const auto& [other, theirs] : digests) {
        if (other == apikey) continue;
        const StoredDigest* same = atPoint(theirs, mine.point);
        if (!same) continue;
        peers.push_back(other);
        const auto otherTables = tablesOf(same->tablas);
        for (const auto& [table, value] : myTables)
          if (auto it = otherTables.find(table); it == otherTables.end() || it->second != value)
            differing.insert(table);
        // The loop above sees only this branch's tables, so those only the peer has are added
        // here.
        for (const auto& [table, value] : otherTables)
          if (!myTables.count(table)) differing.insert(table);
      }
      if (peers.empty()) continue;
      a = {differing.empty() ? "en acuerdo" : "difiere", mine.point,
           std::vector<std::string>(differing.begin(), differing.end()), peers};
      break;
    }
    out[apikey] = a;
  }
  return out;
}

nlohmann::ordered_json AgreementJson(const Agreement& a) {
  std::string text;
  const std::string at = "#" + std::to_string(a.point);
  if (a.state == "en acuerdo") {
    text = "en acuerdo hasta " + at;
  } else if (a.state == "difiere") {
    std::string list;
    for (const std::string& t : a.tables) list += (list.empty() ? "" : ", ") + t;
    text = "difiere en " + list + " (" + at + ")";
  } else if (a.state == "sin comparar") {
    text = "sin comparar (" + at + ")";
  } else {
    text = "sin digesto";
  }
  return {{"estado", a.state}, {"punto", a.point}, {"tablas", a.tables}, {"texto", text}};
}

}  // namespace zurt::cloud
