// A PipeEnd over a Windows file handle (anonymous pipe end, standard handle),
// shared by the Windows process and plug-in stdio code. End of stream is a
// broken pipe; writes are serialised so one WriteAll never interleaves.
#pragma once

#include <windows.h>

#include <string>

#include "base/mutex.h"
#include "platform/process.h"
#include "platform/error_text_windows.h"

namespace zurt {

// "what: <system message>" for the calling thread's last error.
inline Error LastError(const std::string& what) { return Fail(what + ": " + SystemErrorText(GetLastError())); }

class HandlePipe : public PipeEnd {
 public:
  explicit HandlePipe(HANDLE h) : h_(h) {}
  ~HandlePipe() override { Close(); }

  Result<size_t> Read(char* buf, size_t len) override {
    DWORD got = 0;
    DWORD want = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(len);
    // The handle is read under the lock, the read itself made outside it,
    // so that a blocked read never holds up a write or Close.
    const HANDLE h = [&] {
      MutexLock lock(mu_);
      return h_;
    }();
    if (!ReadFile(h, buf, want, &got, nullptr)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
      return LastError("read");
    }
    return static_cast<size_t>(got);
  }

  Error WriteAll(std::string_view data) override {
    MutexLock lock(mu_);
    while (!data.empty()) {
      if (h_ == INVALID_HANDLE_VALUE) return Fail("write: pipe closed");
      DWORD put = 0;
      DWORD want = data.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(data.size());
      if (!WriteFile(h_, data.data(), want, &put, nullptr)) return LastError("write");
      data.remove_prefix(put);
    }
    return {};
  }

  void Close() override {
    MutexLock lock(mu_);
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  Mutex mu_;
  HANDLE h_ GUARDED_BY(mu_);
};

}  // namespace zurt
