// One piece of a run's work done on a thread of its own, beside the run,
// so that a round trip to the cloud overlaps what the run does meanwhile.
//
// The thread is started here and joined by Wait or, at the latest, by the
// destructor, so it never outlives the run that made it: a run keeps its
// side tasks in its own scope. The work is guarded (RecoverError): an
// unexpected failure leaves an error-log line and ends only the task. When
// no thread can be had, the work is done at once, on the caller's thread.
// What the work writes is read by the run only after Wait.
#pragma once

#include <functional>
#include <thread>

namespace zurt {

class SideTask {
 public:
  explicit SideTask(std::function<void()> work);
  ~SideTask();  // waits for the work
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;

  // Waits until the work has ended.
  void Wait();

 private:
  std::thread thread_;
};

}  // namespace zurt
