/*
 * Reports 0 without a system call, as nothing is raised here.
 */
#include "platform/open_files.h"

namespace zurt {

size_t RaiseOpenFileLimit() { return 0; }

}  // namespace zurt
