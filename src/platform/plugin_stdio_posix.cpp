// Plug-in stdio takeover with dup/dup2: the protocol keeps close-on-exec
// duplicates of descriptors 0 and 1; descriptor 1 becomes a copy of 2 and
// descriptor 0 reads /dev/null.
#include "platform/plugin_stdio.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

namespace zurt {
namespace {

Error Errno(const std::string& what) { return Fail(what + ": " + std::strerror(errno)); }

class FdStream : public PipeEnd {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override { Close(); }

  Result<size_t> Read(char* buf, size_t len) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Errno("read");
    }
  }

  Error WriteAll(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    while (!data.empty()) {
      if (fd_ < 0) return Fail("write: closed");
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno("write");
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::mutex mu_;
};

}  // namespace

Result<ProtocolStdio> TakeStdioForProtocol() {
  // A host that went away must end the writes with an error, not the plug-in.
  signal(SIGPIPE, SIG_IGN);
  std::cout.flush();
  std::fflush(stdout);
  int in = fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (in < 0) return Errno("dup stdin");
  int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (out < 0) {
    Error e = Errno("dup stdout");
    ::close(in);
    return e;
  }
  if (dup2(2, 1) < 0) {
    Error e = Errno("dup2 stderr");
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
  s.in = std::make_unique<FdStream>(in);
  s.out = std::make_unique<FdStream>(out);
  return s;
}

}  // namespace zurt
