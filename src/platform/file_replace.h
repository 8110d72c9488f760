// Replacing a small file whole, and getting it onto the disk.
//
// A replacement writes a temp file beside the target and renames it over the
// target, so a reader or a process killed at any moment sees either the old
// file or the new one, never a torn one. Whether it also waits for the disk
// is the caller's choice:
//   WriteFileAtomic   flushed before the rename: on disk when it returns.
//   RewriteFile       left to the system; several replacements followed by
//                     one SyncFileAndDirectory cost a single wait for the disk.
//                     Meant for a file replaced very often by one process:
//                     the temp file (PATH.tmp) is kept and reused, and on
//                     POSIX the content is padded with blanks to whole 4 KiB
//                     blocks (see file_replace_posix.cpp for why).
// A new file gets `mode` (POSIX permission bits); an existing file keeps its
// own.
#pragma once

#include <string>

#include "base/error.h"

namespace zurt {

Error WriteFileAtomic(const std::string& path, const std::string& content, int mode = 0644);
Error RewriteFile(const std::string& path, const std::string& content, int mode = 0644);

// Flushes `path` and the directory that holds it to the disk, so that the
// file's content and its latest rename both survive a power loss.
Error SyncFileAndDirectory(const std::string& path);

}  // namespace zurt
