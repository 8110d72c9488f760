// The number of files and sockets the process may hold open at once.
//
// A server that keeps many idle connections needs more descriptors than
// the usual soft limit of 1024 allows: RaiseOpenFileLimit lifts the soft
// limit to the hard one and returns the limit now in force (0 where the
// system keeps no such limit, as on Windows, whose sockets are not counted
// against one).
#pragma once

#include <cstddef>

namespace zurt {

size_t RaiseOpenFileLimit();

}  // namespace zurt
