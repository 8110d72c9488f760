// Replacing a small file whole, and getting it onto the disk.
//
// A replacement writes a temp file beside the target and renames it over the
// target, so a reader or a process killed at any moment sees either the old
// file or the new one, never a torn one. Whether it also waits for the disk
// is the caller's choice:
//   WriteFileAtomic   flushed before the rename: on disk when it returns.
//   FileRewriter      left to the system; several replacements followed by
//                     one SyncFileAndDirectory cost a single wait for the disk.
//                     Meant for a file replaced very often by one owner: the
//                     temp file (PATH.tmp) is kept and reused, and on POSIX
//                     the content is padded with blanks to whole 4 KiB blocks
//                     and both files stay open from one replacement to the
//                     next until Release (see file_replace_posix.cpp for why).
// A new file gets `mode` (POSIX permission bits; by default the owner's
// only, since the programs' files hold business data); an existing file
// keeps its own, except through WriteFileAtomicWithMode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace zurt {

Error WriteFileAtomic(const std::string& path, const std::string& content, int mode = 0600);

// As WriteFileAtomic, and the file is left with `mode` even when it had
// other bits before: for a file that holds secrets (the configuration).
Error WriteFileAtomicWithMode(const std::string& path, const std::string& content, int mode);

// Puts a file with `content` at `path` only if nothing is there yet: the
// content is written and flushed to a temp file first and then linked into
// place in one step that fails when `path` exists, so of several processes
// creating the same file at once exactly one wins, and nobody ever reads it
// empty or half-written. True when this call created the file, false when
// the path already existed (the file there is left as it is).
Result<bool> CreateFileOnce(const std::string& path, const std::string& content, int mode = 0600);

// Not thread-safe: one owner, or the owner's lock, per file.
class FileRewriter {
 public:
  FileRewriter() = default;
  ~FileRewriter() { Release(); }
  FileRewriter(const FileRewriter&) = delete;
  FileRewriter& operator=(const FileRewriter&) = delete;

  // Replaces the file at `path` with `content`. A replacement that finds the
  // file it made last no longer in place (removed or replaced by someone
  // else) starts afresh from the path, as the first one does.
  Error Rewrite(const std::string& path, const std::string& content, int mode = 0600);

  // Closes the files kept open. The next Rewrite opens them again from the
  // path, so it sees whatever was done to them in the meantime.
  void Release();

 private:
  static constexpr intptr_t kClosed = -1;
  Error rewriteFromPath(const std::string& path, const std::string& padded, int mode);
  // One write and one rename through the kept handles; false when either
  // fails (the caller then starts from the path, which reports what fails).
  bool rewriteKept(const std::string& padded);

  std::string path_, tmp_;      // the file the kept handles belong to, and its temp file
  intptr_t current_ = kClosed;  // the file now at path_, written last
  intptr_t spare_ = kClosed;    // the previous version, now at tmp_, written next
  size_t spareSize_ = 0;
};

// Flushes `path` and the directory that holds it to the disk, so that the
// file's content and its latest rename both survive a power loss.
Error SyncFileAndDirectory(const std::string& path);

}  // namespace zurt
