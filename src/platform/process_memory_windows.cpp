/*
 * Opens the process just long enough to read its memory counters; 0 if either step fails.
 */
#include "platform/process_memory.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>
#include <psapi.h>

namespace zurt {

size_t PeakResidentBytes(int pid) {
  // The limited right suffices for the counters and is granted for more processes than full query
  // access.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return 0;
  PROCESS_MEMORY_COUNTERS counters{};
  const BOOL ok = K32GetProcessMemoryInfo(process, &counters, sizeof counters);
  CloseHandle(process);
  return ok ? counters.PeakWorkingSetSize : 0;
}

}  // namespace zurt
