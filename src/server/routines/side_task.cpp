#include "server/routines/side_task.h"

#include <system_error>
#include <utility>

#include "utils/errors.h"

namespace zurt {

SideTask::SideTask(std::function<void()> work) {
  auto guarded = [work = std::move(work)] { RecoverError(work); };
  try {
    thread_ = std::thread(guarded);
  } catch (const std::system_error&) {
    guarded();  // no thread: the run does it itself, as it would without overlap
  }
}

SideTask::~SideTask() { Wait(); }

void SideTask::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zurt
