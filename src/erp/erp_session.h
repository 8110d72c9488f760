// One automation object of the ERP for the steps of one run.
//
// A remote run opens a session at its start and passes it down to every
// step that calls the ERP (the event's hand-over, kit deletions, derived
// events); an event handed over outside such a run (a local run's derived
// event, `zurtsync requeue`) gets a session of its own. The object is made
// on first use (Get), so a session whose steps never reach the ERP makes
// none; once made, it is told to close its databases and released when the
// session ends, each step guarded on its own so that a failure of one never
// skips the next. A session belongs to the thread of its run and is never
// shared or parked anywhere else; the calls into the ERP are serialised by
// muxRazad.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "erp/event_processor.h"
#include "utils/errors.h"

namespace zurt {

// Makes the automation object for an ERP data directory.
using ProcessorFactory = std::function<Result<std::shared_ptr<EventProcessor>>(const std::string& dirDBF)>;

// The ERP's own object (NewRazaD) for `dirDBF`, as a factory makes it.
Result<std::shared_ptr<EventProcessor>> NewErpObject(const std::string& dirDBF);

class ErpSession {
 public:
  // Makes its object with `factory` (empty: NewErpObject) for `dirDBF`.
  ErpSession(ProcessorFactory factory, std::string dirDBF);
  ErpSession(const ErpSession&) = delete;
  ErpSession& operator=(const ErpSession&) = delete;
  ~ErpSession();

  // The session's object, made now if it was not yet; a failure to make it
  // is returned each time it is asked for.
  Result<EventProcessor*> Get();

 private:
  ProcessorFactory factory_;
  std::string dirDBF_;
  std::shared_ptr<EventProcessor> processor_;
};

}  // namespace zurt
