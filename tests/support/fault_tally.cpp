/*
 * Reads what each branch and the cloud hold, then compares it with the list of posted events.
 * ReadBranch and ReadCloud turn query rows and journal lines into plain maps and vectors; Judge
 * works on those alone and touches no database. Judge first checks every posted event by its
 * token, then the order of the cloud's rows, then the final state of each keyed row, and last the
 * figures against the hub's sums. It relies on the order of its input: posted events in posting
 * order, cloud rows in id order.
 */
#include "support/fault_tally.h"

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "events/events.h"

namespace zurt::test {

namespace {

// A query that fails gives no rows, so its table looks empty to the caller.
std::vector<SqlRow> Rows(DB& db, const std::string& sql) {
  auto rows = db.Query(sql, {});
  return rows.ok() ? std::move(*rows) : std::vector<SqlRow>{};
}

// A NULL or absent column reads as "", which Number turns into 0.
std::string Text(const SqlRow& row, size_t i) { return i < row.size() && row[i] ? *row[i] : ""; }
double Number(const SqlRow& row, size_t i) { return std::atof(Text(row, i).c_str()); }

// A document that does not parse gives the ref "", so such entries gather under one empty key.
std::string RefOf(const std::string& doc) {
  auto ev = ParseEventXML(doc);
  return ev.ok() ? ev->Ref : "";
}

void Note(Findings& f, const std::string& what) {
  // Only the text is capped at 20 entries; the counters go on counting.
  if (f.details.size() < 20) f.details.push_back(what);
}

// The row a keyed change leaves: the nombre it writes, none after a delete.
std::optional<std::string> StateAfter(const PostedEvent& e) {
  if (e.kind == EventKind::KeyDelete) return std::nullopt;
  return e.token;
}

}  // namespace

bool Findings::Clean() const {
  // uncertainStored takes no part, since an unacknowledged event may be stored.
  int doubled = doubledCloud;
  for (int n : doubledMirror) doubled += n;
  for (int n : doubledErp) doubled += n;
  return lost == 0 && doubled == 0 && reordered == 0 && notSetAside == 0 && wrongRows == 0 && wrongFigures == 0;
}

BranchView ReadBranch(DB& db, const std::filesystem::path& dirDBF, bool full) {
  BranchView v;
  for (const SqlRow& r : Rows(db, "SELECT folio, COUNT(*) FROM movs GROUP BY folio"))
    v.movs[Text(r, 0)] = static_cast<int>(Number(r, 1));
  for (const SqlRow& r : Rows(db, "SELECT numcli, nombre, saldo FROM clientes")) {
    v.clientes[Text(r, 0)] = Text(r, 1);
    // The prefix lets balances and stock share one map, and the sums below use the same names so
    // that Judge can pair them.
    v.figures["saldo " + Text(r, 0)] = Number(r, 2);
  }
  for (const SqlRow& r : Rows(db, "SELECT keycxc FROM cxc")) v.cxc.insert(Text(r, 0));
  for (const SqlRow& r : Rows(db, "SELECT numcli, SUM(importe) FROM cxc GROUP BY numcli"))
    v.sums["saldo " + Text(r, 0)] = Number(r, 1);
  for (const SqlRow& r : Rows(db, "SELECT numart, existencia FROM arts"))
    v.figures["existencia " + Text(r, 0)] = Number(r, 1);
  for (const SqlRow& r : Rows(db, "SELECT numart, SUM(existencia) FROM multialm GROUP BY numart"))
    v.sums["existencia " + Text(r, 0)] = Number(r, 1);
  for (const SqlRow& r : Rows(db, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 0 OR sent = 0"))
    v.pending = static_cast<int>(Number(r, 0));
  // A view read without `full` has empty erp and setAside, so Judge would count the other
  // branches' events in it as not set aside.
  if (!full) return v;
  for (const SqlRow& r : Rows(db, "SELECT side, xml FROM eventos_apartados")) {
    ++v.setAsideRows;
    if (Text(r, 0) == "remote") v.setAside.insert(RefOf(Text(r, 1)));
  }
  std::ifstream journal(dirDBF / "razad-journal.jsonl");
  for (std::string line; std::getline(journal, line);) {
    // With exceptions off, a line that is not JSON comes back discarded and is skipped.
    auto call = nlohmann::json::parse(line, nullptr, false);
    if (call.is_discarded() || call.value("method", "") != "procesarEventoV2") continue;
    // Indexing an absent "args" yields null, which fails the is_array test.
    if (!call["args"].is_array() || call["args"].empty() || !call["args"][0].is_string()) continue;
    ++v.erp[RefOf(call["args"][0].get<std::string>())];
  }
  return v;
}

std::vector<CloudRow> ReadCloud(DB& db, const std::map<std::string, int>& origins) {
  std::vector<CloudRow> out;
  for (const SqlRow& r : Rows(db, "SELECT id, origen, pkinfo FROM eventos ORDER BY id")) {
    auto origin = origins.find(Text(r, 1));
    out.push_back({std::atol(Text(r, 0).c_str()), origin == origins.end() ? -1 : origin->second, Text(r, 2)});
  }
  return out;
}

Findings Judge(const std::vector<PostedEvent>& posted, const std::vector<BranchView>& branches,
               const std::vector<CloudRow>& cloud, int hub) {
  Findings f;
  // Sized before the loop, which counts by branch index.
  f.doubledMirror.assign(branches.size(), 0);
  f.doubledErp.assign(branches.size(), 0);
  std::map<std::string, int> atCloud;
  for (const CloudRow& row : cloud) ++atCloud[row.ref];

  std::map<std::string, std::vector<const PostedEvent*>> byKey;
  for (const PostedEvent& e : posted) {
    if (e.acked) ++f.acknowledged;
    const int copies = atCloud.count(e.token) ? atCloud[e.token] : 0;
    // Gathers the places that lack the event, so one missing from the cloud and two branches still
    // counts as one lost.
    std::string missing;
    // Counted per event, not per extra copy: three copies add one.
    if (copies > 1) {
      ++f.doubledCloud;
      Note(f, e.token + " " + std::to_string(copies) + " times at the cloud");
    }
    if (e.acked && copies == 0) missing += " cloud";
    if (!e.acked && copies > 0) ++f.uncertainStored;
    for (size_t b = 0; b < branches.size(); ++b) {
      const BranchView& v = branches[b];
      const std::string place = "branch " + std::to_string(b);
      if (e.kind == EventKind::Mov) {
        const int rows = v.movs.count(e.token) ? v.movs.at(e.token) : 0;
        if (rows > 1) {
          ++f.doubledMirror[b];
          Note(f, e.token + " " + std::to_string(rows) + " times in the mirror of " + place);
        }
        if (e.acked && rows == 0) missing += " " + place;
      }
      // Keyed changes get no presence check here, because a later change may have replaced them;
      // their final state is judged further down.
      if (e.kind == EventKind::Invoice && e.acked && !v.cxc.count(e.key)) missing += " " + place;
      // Comes after the mirror checks, because the branch of origin must hold its own event too.
      if (static_cast<int>(b) == e.origin) continue;
      // A branch hands the events of the others to its ERP: at most once,
      // and one that the ERP never got must have been set aside.
      const int calls = v.erp.count(e.token) ? v.erp.at(e.token) : 0;
      if (calls > 1) {
        ++f.doubledErp[b];
        Note(f, e.token + " handed " + std::to_string(calls) + " times to the ERP of " + place);
      }
      // Applies only to events at the cloud, acknowledged or not.
      if (copies >= 1 && calls == 0 && !v.setAside.count(e.token)) {
        ++f.notSetAside;
        Note(f, e.token + " neither in the ERP journal of " + place + " nor set aside");
      }
    }
    if (!missing.empty()) {
      ++f.lost;
      Note(f, e.token + " acknowledged, missing from" + missing);
    }
    // Pointers into `posted`, kept in its order, so each list runs from the oldest change of a key
    // to the newest.
    if (e.kind == EventKind::KeyWrite || e.kind == EventKind::KeyModid || e.kind == EventKind::KeyDelete)
      byKey[e.key].push_back(&e);
  }

  // Per branch of origin, the acknowledged events at the cloud in posting order.
  std::map<int, long> lastSeq;
  std::map<std::string, const PostedEvent*> byToken;
  for (const PostedEvent& e : posted) byToken[e.token] = &e;
  std::set<std::string> placed;  // a copy after the first is a double, counted above
  for (const CloudRow& row : cloud) {
    auto it = byToken.find(row.ref);
    if (it == byToken.end() || !it->second->acked || !placed.insert(row.ref).second) continue;
    const PostedEvent& e = *it->second;
    if (lastSeq.count(e.origin) && e.seq < lastSeq[e.origin]) {
      ++f.reordered;
      Note(f, e.token + " at the cloud after a later event of its branch");
    }
    // Keeps the highest seq seen: cloud order 1, 3, 2, 4 counts only the 2, as 4 is compared with
    // 3.
    lastSeq[e.origin] = std::max(lastSeq[e.origin], e.seq);
  }

  // A keyed row ends as its last acknowledged change left it, or as a later
  // change that was not acknowledged (and may have been stored) left it.
  for (auto& [key, changes] : byKey) {
    std::vector<std::optional<std::string>> allowed;
    // One past the last acknowledged change, 0 when there is none. With changes A and B
    // acknowledged and C not, it ends at 2, and the allowed states are those of B and C.
    size_t from = 0;
    for (size_t i = 0; i < changes.size(); ++i)
      if (changes[i]->acked) from = i + 1;
    if (from == 0) allowed.push_back(std::nullopt);  // nothing acknowledged: absent is fine too
    for (size_t i = from == 0 ? 0 : from - 1; i < changes.size(); ++i) allowed.push_back(StateAfter(*changes[i]));
    for (size_t b = 0; b < branches.size(); ++b) {
      auto row = branches[b].clientes.find(key);
      // Stays empty when the branch has no such row, which matches the state after a delete.
      std::optional<std::string> actual;
      if (row != branches[b].clientes.end()) actual = row->second;
      if (std::find(allowed.begin(), allowed.end(), actual) != allowed.end()) continue;
      ++f.wrongRows;
      Note(f, "customer " + key + " at branch " + std::to_string(b) + " is " + actual.value_or("absent"));
    }
  }

  // A hub outside the range, such as -1, skips the figures altogether.
  if (hub >= 0 && hub < static_cast<int>(branches.size())) {
    // Only names with a sum at the hub are compared, and the hub's own figures are checked too.
    for (const auto& [name, sum] : branches[hub].sums)
      for (size_t b = 0; b < branches.size(); ++b) {
        auto got = branches[b].figures.find(name);
        // The margin absorbs rounding in doubles: 100.104 passes against 100.10, 100.11 does not.
        if (got != branches[b].figures.end() && std::fabs(got->second - sum) < 0.005) continue;
        ++f.wrongFigures;
        Note(f, name + " at branch " + std::to_string(b) + " is " +
                    (got == branches[b].figures.end() ? std::string("absent") : std::to_string(got->second)) +
                    ", the hub's sum " + std::to_string(sum));
      }
  }
  return f;
}

}  // namespace zurt::test
