// The computer's host name, read once when the program starts. Derived
// events carry it as their device (`dev`). Empty when it cannot be read.
#pragma once

#include <string>

namespace zurt {

extern const std::string hostName;

}  // namespace zurt
