// The standard streams of a plug-in process, taken over for its protocol.
//
// A plug-in talks to its host over its standard input and output, so any
// stray print by plug-in code would break the channel. TakeStdioForProtocol
// moves the channel to private copies of the original streams and then
// points standard output (descriptor/handle, C and C++ streams alike) at
// standard error and standard input at the null device. The private copies
// are not inherited by processes the plug-in starts. Call it once, before
// any plug-in code runs.
#pragma once

#include <memory>

#include "platform/process.h"
#include "base/error.h"

namespace zurt {

struct ProtocolStdio {
  std::unique_ptr<PipeEnd> in;   // reads what the host writes
  std::unique_ptr<PipeEnd> out;  // writes to the host
};

Result<ProtocolStdio> TakeStdioForProtocol();

}  // namespace zurt
