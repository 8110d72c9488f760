#include "supervisor/program.h"

#include <cstdlib>
#include <filesystem>

#include "utils/errors.h"
#include "utils/log.h"

namespace zurt {

program::~program() { (void)Stop(); }

Error program::Start() {
  runner_ = std::thread([this] { RecoverError([this] { run(); }); });
  return {};
}

void program::run() { StartService(); }

void program::StartService() {
  auto exe = ExecutablePath();
  if (!exe.ok()) {
    ReportError(exe.error());
    std::exit(1);
  }
  const auto dir = std::filesystem::path(*exe).parent_path();
  std::error_code ec;
  std::filesystem::current_path(dir, ec);
  if (ec) {
    ReportError(Fail("chdir " + dir.string() + ": " + ec.message()));
    std::exit(1);
  }
  // ./logs was made where the process started, which for a service is not
  // this folder; without this the first start's lines would be lost.
  EnsureLogDir();
  LogService("zurtsync", "Iniciando Procesos...");
  {
    MutexLock lock(mu_);
    if (stop_.Stopped()) return;
    self_ = std::make_unique<ProcessRecordWriter>("zurtsync");
    http_ = std::make_unique<WorkerLoop>(std::string("zurtsync-http") + kExecutableSuffix, dir.string());
    http_->Start();
  }
  if (!stop_.WaitFor(std::chrono::seconds(5))) return;
  {
    MutexLock lock(mu_);
    if (stop_.Stopped()) return;
    eventos_ = std::make_unique<WorkerLoop>(std::string("zurtsync-eventos") + kExecutableSuffix, dir.string());
    eventos_->Start();
  }
  LogService("zurtsync", "Servicio Arrancado");
}

Error program::Stop() {
  stop_.Stop();
  if (runner_.joinable()) runner_.join();
  MutexLock lock(mu_);
  // Both loops end and take their workers with them, in parallel, while
  // this thread holds the lock for them.
  WorkerLoop* http = http_.get();
  WorkerLoop* eventos = eventos_.get();
  std::thread a([http] {
    if (http) http->Stop();
  });
  std::thread b([eventos] {
    if (eventos) eventos->Stop();
  });
  a.join();
  b.join();
  // Said once: the wrapper's Stop and the destructor both come here.
  if (self_) {
    self_->Remove();
    self_.reset();
    LogService("zurtsync", "Servicio Detenido");
  }
  return {};
}

}  // namespace zurt
