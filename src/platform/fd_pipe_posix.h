// A PipeEnd over a POSIX file descriptor, shared by the child-process layer
// and the plug-in stdio takeover. Reads block and retry on EINTR; whole
// writes are serialised so that concurrent writers never interleave; Close
// is idempotent. Internal to src/platform.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "platform/process.h"

namespace zurt {

inline Error ErrnoError(const std::string& what) { return Fail(what + ": " + std::strerror(errno)); }

class FdPipe : public PipeEnd {
 public:
  explicit FdPipe(int fd) : fd_(fd) {}
  ~FdPipe() override { Close(); }

  Result<size_t> Read(char* buf, size_t len) override {
    // The descriptor is read under the lock, the read itself made outside
    // it, so that a blocked read never holds up a write or Close.
    const int fd = [&] {
      MutexLock lock(writeMu_);
      return fd_;
    }();
    for (;;) {
      ssize_t n = ::read(fd, buf, len);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return ErrnoError("read");
    }
  }

  Error WriteAll(std::string_view data) override {
    MutexLock lock(writeMu_);
    while (!data.empty()) {
      if (fd_ < 0) return Fail("write: pipe closed");
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrnoError("write");
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void Close() override {
    MutexLock lock(writeMu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  Mutex writeMu_;
  int fd_ GUARDED_BY(writeMu_);
};

}  // namespace zurt
