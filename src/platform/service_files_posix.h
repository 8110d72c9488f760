// Two rules for the files the programs make in the service's folders, shared
// by the POSIX writers (append_file_posix.cpp, file_replace_posix.cpp).
//
// The packaged service runs as its own user, and an operator runs the same
// commands as root. A file that root creates in a folder of the service's
// user is handed to that user, so the service can go on writing it (a log
// that root opened first today would otherwise be closed to the service for
// the rest of the day).
//
// The packaged layout reaches files kept elsewhere through links beside the
// programs (the configuration in /etc, the installation's id in /var/lib). A
// file replaced whole through such a link is replaced where the link points:
// a rename over the link itself would put a plain file in place of the link,
// in a folder the service may not write.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zurt {

// Gives `fd`, just created at `path`, to the owner of its folder when root
// made it there and the folder belongs to someone else. Best effort: a file
// that keeps root as its owner is still a whole, readable file.
inline void KeepFolderOwner(int fd, const std::string& path) {
  if (geteuid() != 0) return;
  std::string dir = std::filesystem::path(path).parent_path().string();
  struct stat folder {};
  if (stat(dir.empty() ? "." : dir.c_str(), &folder) != 0 || folder.st_uid == 0) return;
  if (fchown(fd, folder.st_uid, folder.st_gid) != 0) return;
}

// The path a whole-file replacement of `path` writes: `path` itself, or
// the file its chain of symbolic links names (a link that names no file yet
// included, so a first write through it creates the file it names).
inline std::string ReplacementTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hops = 0; hops < 8; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) break;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current.string();
}

}  // namespace zurt
