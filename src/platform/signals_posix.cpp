// Interrupt/termination notification: the signal handler only writes the
// signal number to a pipe; a dedicated thread reads it and delivers it.
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/termination_dispatch.h"

namespace zurt {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
}

// Installs the handlers and the reading thread on first use.
TerminationDispatch& Instance() {
  static TerminationDispatch* d = [] {
    auto* dispatch = new TerminationDispatch;  // lives as long as the process
    if (pipe(g_pipe) != 0) return dispatch;
    fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread([dispatch] {
      for (;;) {
        unsigned char b = 0;
        ssize_t n = read(g_pipe[0], &b, 1);
        if (n < 0) continue;
        if (n == 0) return;
        dispatch->Deliver(b);
      }
    }).detach();
    return dispatch;
  }();
  return *d;
}

}  // namespace

void OnTerminationSignal(std::function<void(int)> handler) { Instance().Add(std::move(handler)); }
void OnTerminationSignalFirst(std::function<void(int)> handler) { Instance().AddFirst(std::move(handler)); }

int WaitForTerminationSignal() { return Instance().Wait(); }

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

}  // namespace zurt
