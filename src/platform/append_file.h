// Append-only file handles for log files: open for appending (creating the
// file), write whole lines, close. Each Write is one append-mode write, so
// concurrent appenders, in this process or others, never mix within a line.
// Other processes may rename or delete the file while it is open (on
// Windows too); IsAt tells whether the handle still writes to the file
// that its path names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zurt {

class AppendFile {
 public:
  // Opens `path` for appending, creating it with permission bits `mode`
  // (POSIX; subject to the umask). The error reads "open PATH: reason".
  static Result<AppendFile> Open(const std::string& path, int mode = 0664);

  AppendFile(AppendFile&& other) noexcept : h_(other.h_) { other.h_ = kClosed; }
  AppendFile& operator=(AppendFile&&) = delete;
  ~AppendFile();  // closes; a failed close is ignored

  // One write of all of `data` at the end of the file; false when not all
  // of it reached the file (a full disk, a file-size limit).
  bool Write(std::string_view data);

  // Whether `path` names the very file this handle writes to (false when
  // it names no file, or another one: ours was removed or renamed).
  bool IsAt(const std::string& path) const;

 private:
  static constexpr intptr_t kClosed = -1;
  explicit AppendFile(intptr_t h) : h_(h) {}
  intptr_t h_;
};

}  // namespace zurt
