// Supervision of one worker executable: start it (no arguments, standard
// streams on the null device), wait for it, log what happened to the process
// log and start it again five seconds later, until Stop. Stop ends the loop
// and the running worker: a termination request first, a kill after the
// grace period, so no unsupervised worker outlives the service.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "platform/process.h"
#include "supervisor/stop_flag.h"

namespace zurt {

class WorkerLoop {
 public:
  // `name` is the executable's file name, resolved against `dir`.
  WorkerLoop(std::string name, std::string dir);
  ~WorkerLoop();

  void Start();  // runs the loop on a thread of its own
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  void Run();
  void Cycle();
  std::shared_ptr<ChildProcess> Current();

  const std::string name_;
  const std::string dir_;
  StopFlag stop_;
  Mutex mu_;
  std::shared_ptr<ChildProcess> current_ GUARDED_BY(mu_);  // the running worker, if any
  std::thread thread_;
};

}  // namespace zurt
