// Interrupt/termination notification: the signal handler only writes the
// signal number to a pipe; a dedicated thread reads it and runs the handlers.
#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zurt {
namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
}

struct Dispatcher {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::function<void(int)>> handlers;
  int last = 0;
  long count = 0;

  Dispatcher() {
    if (pipe(g_pipe) != 0) return;
    fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    struct sigaction sa{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = read(g_pipe[0], &b, 1);
      if (n < 0) continue;
      if (n == 0) return;
      std::vector<std::function<void(int)>> copy;
      {
        std::lock_guard<std::mutex> lock(mu);
        last = b;
        ++count;
        copy = handlers;
      }
      cv.notify_all();
      for (auto& h : copy) {
        try { h(b); } catch (...) {}
      }
    }
  }
};

Dispatcher& Instance() {
  static Dispatcher d;
  return d;
}

}  // namespace

void OnTerminationSignal(std::function<void(int)> handler) {
  auto& d = Instance();
  std::lock_guard<std::mutex> lock(d.mu);
  d.handlers.push_back(std::move(handler));
}

int WaitForTerminationSignal() {
  auto& d = Instance();
  std::unique_lock<std::mutex> lock(d.mu);
  long seen = d.count;
  d.cv.wait(lock, [&] { return d.count != seen; });
  return d.last;
}

}  // namespace zurt
