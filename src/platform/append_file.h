// Append-only file handles for log files: open for appending (creating the
// file), write whole lines, close. Each Write is one append-mode write, so
// concurrent appenders, in this process or others, never mix within a line.
// Other processes may rename or delete the file while it is open (on
// Windows too); MayKeep tells whether the handle may go on serving its
// path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zurt {

class AppendFile {
 public:
  // Opens `path` for appending, creating it with permission bits `mode`
  // (POSIX; subject to the umask; the owner's only by default: logs carry
  // event documents). The error reads "open PATH: reason".
  static Result<AppendFile> Open(const std::string& path, int mode = 0600);

  AppendFile(AppendFile&& other) noexcept : h_(other.h_) { other.h_ = kClosed; }
  AppendFile& operator=(AppendFile&&) = delete;
  ~AppendFile();  // closes; a failed close is ignored

  // One write of all of `data` at the end of the file; false when not all
  // of it reached the file (a full disk, a file-size limit).
  bool Write(std::string_view data);

  // Whether this handle may go on taking the lines meant for `path`. On
  // POSIX: while `path` names the very file it writes to (false when it
  // names no file, or another one: ours was removed or renamed). On
  // Windows: never. A file deleted while open there may keep its name
  // until its last handle closes (the classic delete semantics, which Wine
  // follows without even telling the other handles that a delete is
  // pending), so the name names our file still, and only letting the
  // handle go frees it for a fresh file; a caller that asks now and then
  // thus renews its handle that often.
  bool MayKeep(const std::string& path) const;

 private:
  static constexpr intptr_t kClosed = -1;
  explicit AppendFile(intptr_t h) : h_(h) {}
  intptr_t h_;
};

}  // namespace zurt
