// Splits what a pipe delivers into lines. A line ends at a line feed; a
// carriage return before it is dropped, so plug-ins that write CR LF (text
// mode on Windows) are read the same way. The last line of a stream may
// lack its line feed.
#pragma once

#include <optional>
#include <string>

#include "platform/process.h"

namespace zurt {

class LineReader {
 public:
  explicit LineReader(PipeEnd* pipe) : pipe_(pipe) {}

  // The next line, or nullopt at the end of the stream or on a read error.
  std::optional<std::string> Next() {
    for (;;) {
      size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        scanned_ = 0;
        return Trim(std::move(line));
      }
      scanned_ = buf_.size();
      char chunk[8192];
      Result<size_t> n = pipe_->Read(chunk, sizeof chunk);
      if (!n.ok() || *n == 0) {
        if (buf_.empty()) return std::nullopt;
        std::string line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return Trim(std::move(line));
      }
      buf_.append(chunk, *n);
    }
  }

 private:
  static std::string Trim(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  PipeEnd* pipe_;
  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ already known to hold no line feed
};

}  // namespace zurt
