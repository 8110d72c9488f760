// CPU time spent by processes, for benchmarks that report CPU per request
// of each process beside throughput (a figure the machine's other load
// barely moves). Linux only, read from /proc and getrusage:
//   ProcessCpuSeconds(pid)  user + system time of a running process, its
//                           ended threads included (10 ms resolution);
//   SelfCpuSeconds()        this process (microseconds);
//   ReapedChildCpuSeconds() every child this process has waited for
//                           (a load generator that ran and ended).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

inline double ProcessCpuSeconds(int pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks: fields are counted after its ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double RusageSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double SelfCpuSeconds() { return RusageSeconds(RUSAGE_SELF); }
inline double ReapedChildCpuSeconds() { return RusageSeconds(RUSAGE_CHILDREN); }

// The pid written in a pid file (the MariaDB server's), 0 when unreadable.
inline int PidFromFile(const std::string& path) {
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  return pid;
}
