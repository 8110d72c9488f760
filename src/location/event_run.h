// The run an event is processed in: where its events come from and, for a
// remote run, the ERP session the run opened (erp/erp_session.h). Kit
// deletions and derived events of a remote run reach the ERP through that
// session; a local run has none: its kit changes came from the ERP itself,
// and each derived event it causes gets a session of its own.
#pragma once

#include "erp/erp_session.h"
#include "location/origin.h"

namespace zurt {

class EventRun {
 public:
  static EventRun Local() { return EventRun(Origin::Local, nullptr); }
  static EventRun Remote(ErpSession& erp) { return EventRun(Origin::Remote, &erp); }

  Origin origin() const { return origin_; }
  // The remote run's session; null for a local run.
  ErpSession* erp() const { return erp_; }

 private:
  EventRun(Origin origin, ErpSession* erp) : origin_(origin), erp_(erp) {}
  Origin origin_;
  ErpSession* erp_;
};

}  // namespace zurt
