/*
 * Reads RLIMIT_NOFILE, tries to raise it, and returns the old soft limit if setrlimit refuses.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

namespace zurt {

size_t RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // An unlimited soft limit is also reported as 0.
  return lim.rlim_cur == RLIM_INFINITY ? 0 : static_cast<size_t>(lim.rlim_cur);
}

}  // namespace zurt
