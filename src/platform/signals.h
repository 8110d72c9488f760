// Interrupt and termination notification (SIGINT/SIGTERM here, console
// control events on Windows). Handlers run on a dedicated thread, never in
// signal context, in the order they were added. Once a handler is added the
// default action (ending the process) no longer happens for these signals:
// the program decides what to do.
#pragma once

#include <functional>

namespace zurt {

void OnTerminationSignal(std::function<void(int signal)> handler);
// The same, run before every handler added so far: for work that must be
// done before one of them ends the process.
void OnTerminationSignalFirst(std::function<void(int signal)> handler);

// Blocks until an interrupt or termination signal arrives; returns it.
int WaitForTerminationSignal();

// A write past the process's file-size limit fails like a write to a full
// disk (an error the caller handles) instead of ending the process
// (SIGXFSZ ignored). Nothing to do on Windows, which has no such limit.
void IgnoreFileSizeSignal();

}  // namespace zurt
