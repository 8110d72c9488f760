// Small pieces the three routines share: the generation time of an event,
// the progress lines on standard output, a guard that runs a clean-up on
// every way out of a scope, and the frame of every run (RunExclusive).
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "utils/clock.h"
#include "utils/errors.h"

namespace zurt {

// The `time` attribute of an event ("YYYYMMDDhhmmss") read as UTC; the zero
// time when it does not read in exactly that form.
ZonedTime GeneradoFromTime(std::string_view time14);

// "[NAME] TEXT: ID\n" written to standard output in one write.
void PrintEventLine(const std::string& location, std::string_view text, long long id);

// Runs `fn` when the scope ends, by return or by exception.
template <typename Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Fn fn_;
};

// A failed step of event `id`, on the local side (the status file's "sent"
// section) or the remote side ("received"): recorded and posted to the cloud
// only when the status does not already name this id, logged every time
// with the caller's position.
enum class StatusSide { Sent, Received };
void RecordFailure(Location& loc, StatusSide side, int64_t id, const std::string& message,
                   std::source_location where = std::source_location::current());

// Whether a status record was written (`written` is the Set method's
// result). When it was not, the file no longer says what the run did: the
// run must record nothing further and end. Logs that it ends, with the
// reason, and returns false. Runs start with WritePending, so the next one
// goes on only once the file holds everything done so far.
bool StatusRecorded(Location& loc, const Error& written,
                    std::source_location where = std::source_location::current());

// One run of a routine for the location of `apikey`: nothing when the key is
// no longer registered or a run of the same routine holds the flag
// (`tryUse`); otherwise `body(location)` with the flag released (`release`)
// on every way out. An exception ends the run with an error-log line that
// names the routine's caller.
template <typename Body>
void RunExclusive(LocationRegistry& locations, const std::string& apikey, bool (Location::*tryUse)(),
                  void (Location::*release)(), Body&& body,
                  std::source_location where = std::source_location::current()) {
  RecoverError(
      [&] {
        std::shared_ptr<Location> loc = locations.Get(apikey);
        if (!loc || !((*loc).*tryUse)()) return;
        ScopeExit done([&] { ((*loc).*release)(); });
        body(*loc);
      },
      where);
}

}  // namespace zurt
