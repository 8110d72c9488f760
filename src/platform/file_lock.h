// An advisory lock on a file, shared or exclusive, between processes (and
// between handles of one process). The file is created when absent and
// never removed; one this process may only read is locked all the same. A lock lasts while its FileLock lives; the
// system lets go of it when the process ends, however it ends, so a killed holder never leaves it behind.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace zurt {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // One try, without waiting: a FileLock that holds the lock, or one that
  // does not (Held() false) when another holder's lock stands in the way.
  // Fails when the file cannot be opened.
  static Result<FileLock> Try(const std::string& path, Mode mode);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Release(); }

  bool Held() const { return handle_ != kNone; }
  void Release();

 private:
  static constexpr intptr_t kNone = -1;
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNone;
};

}  // namespace zurt
