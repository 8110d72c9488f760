// Removing a file whose name must be free at once, even while another
// process holds the file open.
//
// On POSIX an unlinked name is gone straight away. On Windows a file deleted
// while open, under the classic delete semantics (older Windows, some file
// systems, Wine), is only marked: its name stays taken until the last handle
// closes, so a new file cannot be made there meanwhile. RemoveFileNow asks
// for the POSIX delete semantics first and, where the system refuses them,
// moves the file to a unique name in its folder before deleting it: the
// name is then free whoever still holds the file.
#pragma once

#include <string>

#include "base/error.h"

namespace zurt {

// Removes the file at `path`. The error reads "remove PATH: reason"; a
// file moved aside but then not deleted is left under its new name in the
// same folder (PATH.removing.PID.N), for a later clean-up. Where neither
// the POSIX semantics nor the move are allowed, the file is deleted the
// classic way and its name is free once the last handle closes.
Error RemoveFileNow(const std::string& path);

}  // namespace zurt
