// The daily log files a process holds open between lines.
//
// A writer asks for the handle of one kind of log (".error.log",
// ".events.local.log", ...) and the path of today's file; the handle is
// opened for appending once and kept, so a line costs one write instead of
// an open, a write and a close. It is opened again when the path changes
// (the date did), and when the file it holds is no longer the one at the
// path (removed or renamed by someone else), which is looked at no more
// than once a second per kind (on Windows, where a file deleted while open
// can keep its name until its last handle closes, the handle is renewed at
// that check instead: see AppendFile::MayKeep). Every line is still one
// append-mode write, so several processes may append to one file and lines
// never mix; other processes may rename or delete a held file (on Windows
// too).
//
// CloseLogFiles drops every handle: the next line opens its file again,
// under the working directory of that moment. Call it after changing the
// working directory and before deleting old logs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/append_file.h"

namespace zurt {

// The handle for `path` under `kind`; the error of the open when it fails
// ("open PATH: reason"), in which case nothing is kept.
Result<std::shared_ptr<AppendFile>> HeldLogFile(std::string_view kind, const std::string& path);

void CloseLogFiles();

}  // namespace zurt
