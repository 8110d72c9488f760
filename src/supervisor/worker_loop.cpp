#include "supervisor/worker_loop.h"

#include <cstdio>
#include <filesystem>

#include "utils/errors.h"
#include "utils/log.h"
#include "utils/process_record.h"

namespace zurt {

namespace {
constexpr auto kRestartPause = std::chrono::seconds(5);
}

WorkerLoop::WorkerLoop(std::string name, std::string dir) : name_(std::move(name)), dir_(std::move(dir)) {}

// The thread uses this object's members, and destroying a std::thread that is still joinable ends
// the program, so it is joined first.
WorkerLoop::~WorkerLoop() { Stop(); }

void WorkerLoop::Start() {
  thread_ = std::thread([this] { Run(); });
}

void WorkerLoop::Run() {
  while (!stop_.Stopped()) {
    // A failure inside a cycle is logged and the next cycle starts at once.
    RecoverError([this] { Cycle(); });
  }
}

std::shared_ptr<ChildProcess> WorkerLoop::Current() {
  MutexLock lock(mu_);
  return current_;
}

void WorkerLoop::Cycle() {
  ProcessSpec spec;
  spec.program = (std::filesystem::path(dir_) / name_).string();
  spec.in = spec.out = spec.err = Stdio::Null;

  // The worker's name without the executable's suffix, as it names its files.
  const std::string program = std::filesystem::path(name_).stem().string();
  (void)TakeExitReason(program);  // left by an earlier run: not this one's
  LogProcess(name_, "Iniciando...", "");
  auto started = StartProcess(spec);
  if (!started.ok()) {
    LogProcess(name_, "Falla al iniciar... Esperando 5 segundos", started.error().message());
    stop_.WaitFor(kRestartPause);
    return;
  }
  std::shared_ptr<ChildProcess> child(std::move(*started));
  {
    MutexLock lock(mu_);
    current_ = child;
  }
  // Stop may have run between the start and the line above.
  if (stop_.Stopped()) (void)child->Terminate();

  char pid[32];
  std::snprintf(pid, sizeof(pid), "PID - %d", child->Pid());
  LogProcess(name_, "Iniciado", pid);

  auto code = child->Wait();
  {
    MutexLock lock(mu_);
    current_.reset();
  }
  if (stop_.Stopped()) return;

  if (!code.ok() || *code != 0) {
    std::string why = code.ok() ? "exit status " + std::to_string(*code) : code.error().message();
    // What the worker said about its end, when it said anything.
    if (std::string reason = TakeExitReason(program); !reason.empty()) why += ": " + reason;
    LogProcess(name_, "Detenido, Esperando 5 segundos para iniciar...", why);
  } else {
    LogProcess(name_, "Matando proceso...", "");
    Error killed = child->Kill();
    if (!killed.ok()) {
      LogProcess(name_, "Falla al matar proceso", killed.message());
    } else {
      LogProcess(name_, "Proceso matado, reiniciando en 5 segundos...", "");
    }
  }
  stop_.WaitFor(kRestartPause);
}

void WorkerLoop::Stop(std::chrono::milliseconds grace) {
  stop_.Stop();
  if (auto child = Current()) {
    (void)child->Terminate();
    auto deadline = std::chrono::steady_clock::now() + grace;
    // Cycle clears current_ once Wait returns, so a changed value means the worker has exited.
    while (Current() == child && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (Current() == child) (void)child->Kill();
  }
  // Not joinable when Start never ran or an earlier Stop already joined, which lets the destructor
  // call Stop again.
  if (thread_.joinable()) thread_.join();
}

}  // namespace zurt
