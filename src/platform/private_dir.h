// Folders the programs keep their files in (logs, status), readable by the
// service's user alone: they hold event documents, business figures,
// schema copies and process records.
//
// On POSIX a missing folder is made 0700, whatever the umask, and an
// existing one loses any group and other access it had (an installation
// from before kept them 0755), so the files in it are private whatever
// their own bits. On Windows the folder is only made when missing: the
// setup program restricts the installation folder, and everything in it
// inherits that.
#pragma once

#include <string>

#include "base/error.h"

namespace zurt {

// Permission bits of the files the programs write (POSIX): the owner's only.
inline constexpr int kPrivateFileMode = 0600;

// Makes `path` (one level; its parent must exist) or narrows it as above.
// The error reads "mkdir PATH: reason" or "chmod PATH: reason".
Error EnsurePrivateDir(const std::string& path);

}  // namespace zurt
