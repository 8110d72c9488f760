// One entry per kind of log: the path held, its handle and when it was
// last compared with what the path names now. The table's lock covers
// only the look-up and a reopen; the write itself happens outside it, on a
// shared handle, so threads logging at once do not queue behind a write.
#include "utils/log_files.h"

#include <chrono>
#include <map>

#include "base/mutex.h"

namespace zurt {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kCheckEvery = std::chrono::seconds(1);

struct Held {
  std::string path;
  std::shared_ptr<AppendFile> file;
  Steady::time_point checked;
};

Mutex mu;
std::map<std::string, Held, std::less<>>& table() REQUIRES(mu) {
  static auto* held = new std::map<std::string, Held, std::less<>>();  // outlives every writer at exit
  return *held;
}

}  // namespace

Result<std::shared_ptr<AppendFile>> HeldLogFile(std::string_view kind, const std::string& path) {
  const auto now = Steady::now();
  MutexLock lock(mu);
  auto it = table().find(kind);
  if (it != table().end()) {
    Held& h = it->second;
    if (h.path == path && now - h.checked < kCheckEvery) return h.file;
    if (h.path == path && h.file->MayKeep(path)) {
      h.checked = now;
      return h.file;
    }
    table().erase(it);  // another day's file, ours was moved away, or (Windows) renewed
  }
  auto opened = AppendFile::Open(path);
  if (!opened.ok()) return opened.error();
  auto file = std::make_shared<AppendFile>(std::move(*opened));
  table().emplace(std::string(kind), Held{path, file, now});
  return file;
}

void CloseLogFiles() {
  MutexLock lock(mu);
  table().clear();
}

}  // namespace zurt
