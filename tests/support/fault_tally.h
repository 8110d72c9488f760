// The checker of a fault run: what the load generators posted (each event
// with a token of its own as its ref) against what every place holds after
// the drain: each branch's mirror, its ERP stand-in's journal and its
// set-aside events, and the cloud's database. ReadBranch and ReadCloud
// gather a place; Judge compares and counts:
// - lost: an acknowledged event (answered 201) missing from a mirror or
//   from the cloud;
// - doubled: an event twice in a mirror's keyless table, twice in an ERP
//   journal or twice at the cloud (acknowledged or not: an event that was
//   not acknowledged may be stored, but only once);
// - reordered: acknowledged events of one branch in another order at the
//   cloud than they were posted;
// - not set aside: an event that reached a branch from the cloud, is
//   absent from its ERP journal and is not among its set-aside events;
// - wrong rows: a keyed row whose final state is not the one its last
//   acknowledged change (or a later unacknowledged one) leaves;
// - wrong figures: a derived balance or global stock at a branch that is
//   not the hub's sum of the movements.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "utils/db_mysql.h"

namespace zurt::test {

enum class EventKind { Mov, KeyWrite, KeyModid, KeyDelete, Invoice, Stock };

struct PostedEvent {
  std::string token;  // the event's ref
  int origin = 0;     // the branch it was posted to (index)
  long seq = 0;       // its place in that branch's posting order
  EventKind kind = EventKind::Mov;
  std::string key;  // keyed events: numcli; invoices: keycxc; stock: numart
  bool acked = false;
};

// What one branch holds.
struct BranchView {
  std::map<std::string, int> movs;              // folio -> rows of the keyless table
  std::map<std::string, std::string> clientes;  // numcli -> nombre
  std::set<std::string> cxc;                    // keycxc
  std::map<std::string, double> figures;        // "saldo NUMCLI" / "existencia NUMART" -> value
  std::map<std::string, double> sums;           // the same names -> the sum of the movements here
  std::map<std::string, int> erp;               // ref -> calls handing it to the ERP
  std::set<std::string> setAside;               // refs set aside on the remote side
  int setAsideRows = 0;                         // every set-aside event, both sides
  int pending = 0;                              // queue rows not yet applied or sent
};

struct CloudRow {
  long id = 0;
  int origin = -1;  // branch index, -1 when unknown
  std::string ref;
};

struct Findings {
  int acknowledged = 0, lost = 0, reordered = 0, notSetAside = 0, wrongRows = 0, wrongFigures = 0;
  int uncertainStored = 0;                     // not acknowledged, yet at the cloud: told, not a fault of the run
  std::vector<int> doubledMirror, doubledErp;  // per branch
  int doubledCloud = 0;
  std::vector<std::string> details;  // the first few findings, for the report
  bool Clean() const;
};

// Reads a branch: its location's database and the DBF folder with the journal.
// `full`: also the journal and the set-aside events (the slow part).
BranchView ReadBranch(DB& db, const std::filesystem::path& dirDBF, bool full = true);
// The cloud's events in id order; `origins` maps an origin (API key) to its branch index.
std::vector<CloudRow> ReadCloud(DB& db, const std::map<std::string, int>& origins);

// `hub`: the index of the branch whose sums the figures must equal.
Findings Judge(const std::vector<PostedEvent>& posted, const std::vector<BranchView>& branches,
               const std::vector<CloudRow>& cloud, int hub);

}  // namespace zurt::test
