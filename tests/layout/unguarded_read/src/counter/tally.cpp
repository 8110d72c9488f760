// A caller of a function that requires the mutex, without holding it.
#include "counter/counter.h"

namespace fixture {

void Tally(Counter& c) { c.AddLocked(); }

}  // namespace fixture
