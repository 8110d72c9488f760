// Child processes: start an executable directly (no shell), with chosen
// standard streams, extra environment variables and working directory;
// learn its id, wait for it, terminate or kill it. POSIX and Windows
// implementations live side by side (process_posix.cpp, process_windows.cpp).
// A program name without a slash is looked up on PATH.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zurt {

// Suffix of executable file names on this system.
#ifdef _WIN32
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kExecutableSuffix = "";
#endif

enum class Stdio { Inherit, Null, Pipe };

struct ProcessSpec {
  std::string program;                                        // path of the executable
  std::vector<std::string> args;                              // arguments after the program name
  std::vector<std::pair<std::string, std::string>> extraEnv;  // added to the inherited environment
  std::string workingDir;                                     // empty: inherit
  Stdio in = Stdio::Inherit, out = Stdio::Inherit, err = Stdio::Inherit;
};

// One end of a pipe to or from a child. Reads block; Read returns 0 at end of stream.
class PipeEnd {
 public:
  virtual ~PipeEnd() = default;
  virtual Result<size_t> Read(char* buf, size_t len) = 0;
  virtual Error WriteAll(std::string_view data) = 0;
  virtual void Close() = 0;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int Pid() const = 0;
  // Pipe ends for streams started as Stdio::Pipe (nullptr otherwise).
  virtual PipeEnd* Stdin() = 0;
  virtual PipeEnd* Stdout() = 0;
  virtual PipeEnd* Stderr() = 0;
  // Blocks until the child ends; returns its exit code (128 + signal number
  // when a signal ended it). Safe to call again after it returned.
  virtual Result<int> Wait() = 0;
  // The exit code if the child has ended, nullopt while it runs.
  virtual std::optional<int> TryWait() = 0;
  // Asks the child to end (SIGTERM; on Windows a hard termination).
  virtual Error Terminate() = 0;
  // Ends the child at once. Fails with "os: process already finished" when
  // it has already ended and been waited for.
  virtual Error Kill() = 0;
};

Result<std::unique_ptr<ChildProcess>> StartProcess(const ProcessSpec& spec);

int CurrentProcessId();
// Whether `pid` names a running process (of any user); an ended one that its
// parent has not yet waited for does not count.
bool ProcessRunning(int pid);
// Absolute path of the running executable.
Result<std::string> ExecutablePath();

}  // namespace zurt
