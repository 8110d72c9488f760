// One order for every branch: the cloud's. A remote event R reaches this
// branch after its own events were applied, so where the cloud ordered R
// before an own event on the same rows, the branch must end as if R had
// come first. The rule: apply R, then apply again the later own actions on
// the rows R touched, in queue order. Every action sets absolute values
// (write, modid, delete by key), so applying one again gives the value the
// cloud's order gives: per column, the later own value stands and R's other
// columns are kept; a delete and a write end in the order the cloud says.
//
// An own event is ordered after R when it is not sent yet (or not even
// applied here: the ERP made it, and the local run will apply it after R) (the cloud will
// place it after R, which it already holds), when the cloud answered its
// post with an id greater than R's, or when the cloud answered no id at all
// ("orden desconocido": the own value is kept; the digests show whether the
// branches agree). One whose post is under way (answer not yet committed)
// cannot be placed: R waits for it.
//
// One exception to "apply again": an update (modid) of R finds no row in
// the cloud's order when a later own write created that row; here that
// write came first, so the row is deleted again before the write is
// applied again (the rows each own write created are tracked with it).
// The same holds in the ERP for an own write it made and this branch has
// not applied yet, when the row is not in the mirror: the ERP has it only
// from that write, so its document gets the delete before the write.
//
// A row is a table and its key attributes (names in lower case, sorted);
// an action without keys names no row (a plain insert), except a write on
// the single-row `cia`. Conflicts are the meetings of R with an own event
// on the same row that touch a common column, or where either deletes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "events/events.h"
#include "store/conflicts.h"
#include "store/own_events.h"

namespace zurt {

// The row an action names, "" when it names none.
std::string RowOf(const Action& action);

// The rows the writes of an applied event inserted (Action::Inserted).
std::vector<std::string> CreatedRows(const EventXML& applied);

struct Settlement {
  std::vector<Action> Reapply;  // the later own actions applied here, in queue order
  std::vector<Action> ErpOnly;  // those of own events not yet applied here: the
                                // local run applies them later; the ERP has them
                                // already and is handed them again after R
  std::vector<ConflictRecord> Conflicts;
  std::optional<int64_t> WaitFor;  // an own event whose post is under way
  bool Passed = false;             // some own event has a cloud id <= R's: forget them
};

// Whether the mirror holds the row an action names, as the remote event
// left it; asked only for a row a later own write not yet applied here
// writes. False when it cannot tell.
using RowInMirror = std::function<bool(const Action&)>;

// `remote` with the cloud id `remoteCloud` against the tracked own events.
// Own documents that do not parse are reported and left out.
Settlement SettleRemote(const EventXML& remote, int64_t remoteCloud, const std::vector<OwnEvent>& own,
                        const RowInMirror& inMirror = {});

}  // namespace zurt
