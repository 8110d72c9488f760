// Watching child processes from outside, for tests that start programs
// which start others (plug-ins): how many are running with a given
// argument, and polling a count until it settles. Linux only (/proc).
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

namespace zurt::test {

// The text of a file of /proc ("" when the process has ended). Read with
// stdio: a process that ends while it is read fails the read (ESRCH), which
// an ifstream would throw as an exception.
inline std::string ProcFile(const std::filesystem::path& file) {
  std::string text;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return text;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
  if (std::ferror(in)) text.clear();
  std::fclose(in);
  return text;
}

// The command line of the process at `procEntry` (/proc/PID), its arguments
// separated by NULs; empty once it has ended.
inline std::string CommandLine(const std::filesystem::path& procEntry) { return ProcFile(procEntry / "cmdline"); }

// The ids of the running processes that were given `arg` as an argument.
// A process that has ended (even one not yet reaped) has no command line.
inline std::set<int> PidsWithArgument(const std::string& arg) {
  std::set<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = CommandLine(entry.path());
    size_t start = cmdline.find('\0');  // skip the program itself
    while (start != std::string::npos && start + 1 < cmdline.size()) {
      size_t end = cmdline.find('\0', start + 1);
      if (cmdline.substr(start + 1, end - start - 1) == arg) pids.insert(std::stoi(pid));
      start = end;
    }
  }
  return pids;
}

inline int ProcessesWithArgument(const std::string& arg) { return static_cast<int>(PidsWithArgument(arg).size()); }

// Polls `probe` until it returns `want` or five seconds pass; returns the last value.
template <typename Probe>
int Eventually(int want, Probe probe) {
  int got = probe();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = probe();
  }
  return got;
}

}  // namespace zurt::test
