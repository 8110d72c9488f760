// The start-up the two worker programs share (zurtsync-http and
// zurtsync-eventos): the log folder; a status or log write past a
// file-size limit made an error the code handles instead of a signal; the
// plug-in termination watcher, installed before anything else handles
// signals (on an interrupt or termination signal it kills every plug-in
// started so far, those started later through the API included, and ends
// the process); the process record (utils/process_record.h), which a clean
// stop, even during start-up, takes away with a "Servicio Detenido" line;
// then every configured location.
#pragma once

#include "app/app.h"
#include "utils/process_record.h"

namespace zurt {

// True, after printing the version, when the program was asked for it
// (its one argument "version").
bool PrintedVersion(int argc, char** argv);

// What a started worker runs on. Neither is ever destroyed: the programs
// end without unwinding.
struct StartedWorker {
  App& app;
  ProcessRecordWriter& record;
};

// The shared start-up for `role`; an error (already reported) when the
// locations could not be started, and the program ends with status 1.
Result<StartedWorker> StartWorker(ProcessRole role);

}  // namespace zurt
