// A member defined apart from the class's own file, reading the count
// without the mutex: the check must look at this file too.
#include "counter/counter.h"

namespace fixture {

int Counter::Report() const { return count_; }

}  // namespace fixture
