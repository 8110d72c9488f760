// Plug-in stdio takeover with dup/dup2: the protocol keeps close-on-exec
// duplicates of descriptors 0 and 1; descriptor 1 becomes a copy of 2 and
// descriptor 0 reads /dev/null.
#include "platform/plugin_stdio.h"

#include "platform/fd_pipe_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

namespace zurt {
Result<ProtocolStdio> TakeStdioForProtocol() {
  // A host that went away must end the writes with an error, not the plug-in.
  signal(SIGPIPE, SIG_IGN);
  std::cout.flush();
  std::fflush(stdout);
  int in = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (in < 0) return ErrnoError("dup stdin");
  int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (out < 0) {
    Error e = ErrnoError("dup stdout");
    ::close(in);
    return e;
  }
  if (dup2(2, 1) < 0) {
    Error e = ErrnoError("dup2 stderr");
    ::close(in);
    ::close(out);
    return e;
  }
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    ::close(null);
  }
  ProtocolStdio s;
  s.in = std::make_unique<FdPipe>(in);
  s.out = std::make_unique<FdPipe>(out);
  return s;
}

}  // namespace zurt
