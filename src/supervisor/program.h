// The service program: what the service wrapper starts and stops. Start
// makes the executable's folder the working directory and supervises the
// HTTP worker, then five seconds later the engine worker; Stop ends both
// loops and both workers and leaves one services-log line. While it runs,
// status/procesos/zurtsync.json holds its pid and start (utils/process_record.h).
#pragma once

#include <memory>
#include <thread>

#include "base/mutex.h"
#include "platform/service.h"
#include "supervisor/stop_flag.h"
#include "supervisor/worker_loop.h"
#include "utils/process_record.h"

namespace zurt {

inline const ServiceConfig kServiceConfig{"ZURTSYNC", "ZURT Sync", "Servidor ZURT SYNC"};

class program : public ServiceProgram {
 public:
  ~program() override;
  Error Start() override;  // starts run() in the background, returns at once
  Error Stop() override;

 private:
  void run();
  void StartService();

  StopFlag stop_;
  Mutex mu_;
  std::thread runner_;
  std::unique_ptr<WorkerLoop> http_ GUARDED_BY(mu_), eventos_ GUARDED_BY(mu_);
  std::unique_ptr<ProcessRecordWriter> self_ GUARDED_BY(mu_);  // from the start until the stop
};

}  // namespace zurt
