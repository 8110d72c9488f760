// The upper floor, which may include the lower one.
#pragma once

#include "low/low.h"

inline int High() { return Low() + 1; }
