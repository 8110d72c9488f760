// Console control events (Ctrl+C, Ctrl+Break, close, logoff, shutdown) as
// termination notifications. The console handler already runs on a thread
// of its own, so it delivers the event directly.
#include <windows.h>

#include "platform/signals.h"
#include "platform/termination_dispatch.h"

namespace zurt {
namespace {

TerminationDispatch& Dispatch() {
  static TerminationDispatch* d = new TerminationDispatch;  // lives as long as the process
  return *d;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  Dispatch().Deliver(static_cast<int>(type));
  return TRUE;
}

// Installs the console handler on first use.
TerminationDispatch& Instance() {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  (void)installed;
  return Dispatch();
}

}  // namespace

void OnTerminationSignal(std::function<void(int)> handler) { Instance().Add(std::move(handler)); }
void OnTerminationSignalFirst(std::function<void(int)> handler) { Instance().AddFirst(std::move(handler)); }

int WaitForTerminationSignal() { return Instance().Wait(); }

void IgnoreFileSizeSignal() {}

}  // namespace zurt
