// Console control events (Ctrl+C, Ctrl+Break, close, logoff, shutdown) as
// termination notifications. The console handler already runs on a thread
// of its own, so handlers are called from it directly.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/signals.h"

namespace zurt {
namespace {

struct Dispatcher {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::function<void(int)>> handlers;
  int last = 0;
  long count = 0;
};

Dispatcher& Instance() {
  static Dispatcher d;
  return d;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  auto& d = Instance();
  std::vector<std::function<void(int)>> copy;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.last = static_cast<int>(type);
    ++d.count;
    copy = d.handlers;
  }
  d.cv.notify_all();
  for (auto& h : copy) {
    try { h(static_cast<int>(type)); } catch (...) {}
  }
  return TRUE;
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); });
}

}  // namespace

void OnTerminationSignal(std::function<void(int)> handler) {
  InstallOnce();
  auto& d = Instance();
  std::lock_guard<std::mutex> lock(d.mu);
  d.handlers.push_back(std::move(handler));
}

int WaitForTerminationSignal() {
  InstallOnce();
  auto& d = Instance();
  std::unique_lock<std::mutex> lock(d.mu);
  long seen = d.count;
  d.cv.wait(lock, [&] { return d.count != seen; });
  return d.last;
}

}  // namespace zurt
