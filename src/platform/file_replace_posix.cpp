// POSIX file replacement and flush (file_replace.h).
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>  // renameat2, RENAME_EXCHANGE

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/service_files_posix.h"

namespace zurt {
namespace {

Error sysFail(const std::string& what, const std::string& path) {
  return Fail(what + " " + path + ": " + std::strerror(errno));
}

// Writes all of `content` at the start of `fd`.
bool writeAt(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `content` to a new temp file beside `path`, flushed to disk; returns its name.
// The name is unique to the process and the call, so threads never share one.
Result<std::string> writeTemp(const std::string& path, const std::string& content, int mode) {
  static std::atomic<unsigned> calls{0};
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(calls++);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return sysFail("open", tmp);
  fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
  KeepFolderOwner(fd, tmp);
  if (!writeAt(fd, content) || fsync(fd) != 0) {
    Error err = sysFail("write", tmp);
    close(fd);
    unlink(tmp.c_str());
    return err;
  }
  close(fd);
  return tmp;
}

// Writes `content` to a temp file beside `path`, flushed to disk, and
// renames it over `path`; the file keeps its mode unless `forceMode`.
Error replaceDurably(const std::string& linkedPath, const std::string& content, int mode, bool forceMode) {
  const std::string path = ReplacementTarget(linkedPath);
  struct stat st {};
  if (!forceMode && stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  Result<std::string> written = writeTemp(path, content, mode);
  if (!written.ok()) return written.error();
  const std::string& tmp = *written;
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = sysFail("rename", tmp);
    unlink(tmp.c_str());
    return err;
  }
  return {};
}

Error syncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return sysFail("open", path);
  int rc = fsync(fd);
  Error err = rc != 0 ? sysFail("fsync", path) : Error();
  close(fd);
  return err;
}

}  // namespace

// The content is on disk before the rename, so the file is never seen
// truncated or half-written. The directory is not synced: the rename
// reaches the disk with the file system's next journal commit, and losing
// it to a power cut only leaves the previous whole file in place.
Error WriteFileAtomic(const std::string& path, const std::string& content, int mode) {
  return replaceDurably(path, content, mode, false);
}

// The temp file is made with `mode` and takes the file's place, so the
// old bits go with the old file.
Error WriteFileAtomicWithMode(const std::string& path, const std::string& content, int mode) {
  return replaceDurably(path, content, mode, true);
}

// A file replaced after every event must not cost a wait for the disk each
// time. Renaming a freshly written file over another makes ext4 write the
// new data out at once (its guard for programs that never sync), which
// costs about as much as a sync. So the temp file is kept and reused: its
// blocks are already allocated and are overwritten in place, and it trades
// places with the target in one atomic rename (RENAME_EXCHANGE), leaving the
// previous version as the next temp file. The content is padded with blanks
// to whole 4 KiB blocks, which JSON and most text readers ignore: the size
// then hardly ever changes, so after a power loss the file holds one whole
// version, the new or an older one, never a mix of a new size and old
// blocks. Where the file system cannot exchange, a plain rename does.
//
// Between replacements both files stay open: the next one writes the
// previous version through its open handle and exchanges the names again,
// one write and one rename instead of six calls into the kernel, which on a
// virtual machine cost more than the write itself. The handles are trusted
// only while the file made last is still linked; otherwise (the file was
// removed, or another put in its place) the replacement starts from the
// path again, as does any replacement after a failure.
Error FileRewriter::Rewrite(const std::string& path, const std::string& content, int mode) {
  constexpr size_t kBlock = 4096;
  std::string padded;
  padded.reserve(content.size() + kBlock);
  padded = content;
  padded.append((kBlock - content.size() % kBlock) % kBlock, ' ');
  if (current_ != kClosed && path == path_) {
    struct stat made {};
    if (fstat(static_cast<int>(current_), &made) == 0 && made.st_nlink > 0 && rewriteKept(padded)) return {};
  }
  Release();
  return rewriteFromPath(path, padded, mode);
}

bool FileRewriter::rewriteKept(const std::string& padded) {
  const int fd = static_cast<int>(spare_);
  bool ok = writeAt(fd, padded) &&
            (spareSize_ == padded.size() || ftruncate(fd, static_cast<off_t>(padded.size())) == 0) &&
            renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) == 0;
  if (!ok) return false;
  spareSize_ = padded.size();  // the size the current file was written with
  std::swap(current_, spare_);
  return true;
}

Error FileRewriter::rewriteFromPath(const std::string& path, const std::string& padded, int mode) {
  const std::string tmp = path + ".tmp";
  struct stat target {};
  const bool existing = stat(path.c_str(), &target) == 0;
  if (existing) mode = target.st_mode & 07777;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return sysFail("open", tmp);
  struct stat own {};
  if (fstat(fd, &own) == 0 && (own.st_mode & 07777) != static_cast<mode_t>(mode)) fchmod(fd, mode);
  KeepFolderOwner(fd, tmp);
  bool ok = writeAt(fd, padded) &&
            (own.st_size <= static_cast<off_t>(padded.size()) || ftruncate(fd, static_cast<off_t>(padded.size())) == 0);
  if (!ok) {
    Error err = sysFail("write", tmp);
    close(fd);
    return err;
  }
  // Only a regular file trades places: anything else in its place (a
  // directory) is left to the plain rename, which refuses it.
  if (existing && S_ISREG(target.st_mode) &&
      renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    // Kept for the next replacement: this file, now at the path, and the
    // previous version, now the temp file.
    int previous = open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat old {};
    if (previous >= 0 && fstat(previous, &old) == 0 && S_ISREG(old.st_mode)) {
      path_ = path;
      tmp_ = tmp;
      current_ = fd;
      spare_ = previous;
      spareSize_ = static_cast<size_t>(old.st_size);
      return {};
    }
    if (previous >= 0) close(previous);
    close(fd);
    return {};
  }
  close(fd);
  // No file to trade places with yet, or a file system that cannot.
  if (rename(tmp.c_str(), path.c_str()) != 0) return sysFail("rename", tmp);
  return {};
}

void FileRewriter::Release() {
  if (current_ != kClosed) close(static_cast<int>(current_));
  if (spare_ != kClosed) close(static_cast<int>(spare_));
  current_ = spare_ = kClosed;
  path_.clear();
  tmp_.clear();
}

// link() refuses an existing target, which rename() would replace.
Result<bool> CreateFileOnce(const std::string& linkedPath, const std::string& content, int mode) {
  const std::string path = ReplacementTarget(linkedPath);
  Result<std::string> tmp = writeTemp(path, content, mode);
  if (!tmp.ok()) return tmp.error();
  const bool created = link(tmp->c_str(), path.c_str()) == 0;
  const int linkErrno = errno;
  unlink(tmp->c_str());
  if (created) return true;
  if (linkErrno == EEXIST) return false;
  errno = linkErrno;
  return sysFail("link", path);
}

Error SyncFileAndDirectory(const std::string& path) {
  if (Error err = syncPath(path, O_RDONLY); !err.ok()) return err;
  std::string dir = std::filesystem::path(path).parent_path().string();
  return syncPath(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace zurt
