/*
 * Scans /proc/PID/status for one line; a missing process or line gives 0.
 */
#include "platform/process_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace zurt {

size_t PeakResidentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB: "VmHWM: 2048 kB" gives 2048 * 1024 = 2097152.
    if (line.rfind("VmHWM:", 0) == 0) return static_cast<size_t>(std::atoll(line.c_str() + 6)) * 1024;
  }
  return 0;
}

}  // namespace zurt
