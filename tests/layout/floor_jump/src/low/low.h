// The lower floor, which reaches up a floor: the include check refuses it.
#pragma once

#include "high/high.h"

inline int Low() { return 1; }
