// A built program of the project started as a child process, for the tests
// and the benchmarks: Worker starts BinDir()/PROGRAM in a working folder
// with its arguments and, unless told otherwise, collects its standard
// output in memory (a reader thread) and appends it to a copy file. At the
// end a program still running is killed (or terminated, when asked), waited
// for, and the reader joined.
//
//   Worker w(dir, "zurtsync-eventos", {});          // output to dir/zurtsync-eventos.out too
//   w.Terminate();  EXPECT_EQ(w.WaitExit(10s), 143);  w.Output();
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/failure.h"
#include "support/test_env.h"
#include "support/wait_for.h"

namespace zurt::test {

// BinDir()/name, with the system's suffix for programs.
inline std::filesystem::path ProgramPath(const std::string& name) {
#ifdef _WIN32
  return BinDir() / (name + ".exe");
#else
  return BinDir() / name;
#endif
}

struct WorkerOptions {
  bool captureOutput = true;    // standard output read into Output(); false: to the null device
  bool copyOutput = true;       // and appended to DIR/PROGRAM.out
  bool nullInput = true;        // standard input from the null device (false: inherited)
  bool terminateAtEnd = false;  // at the end SIGTERM (true) or SIGKILL (false) a program still running
};

class Worker {
 public:
  Worker(const std::filesystem::path& dir, const std::string& program, std::vector<std::string> args,
         WorkerOptions options = {})
      : options_(options) {
    ProcessSpec spec;
    spec.program = ProgramPath(program).string();
    spec.args = std::move(args);
    spec.workingDir = dir.string();
    if (options.nullInput) spec.in = Stdio::Null;
    spec.out = options.captureOutput ? Stdio::Pipe : Stdio::Null;
    auto child = StartProcess(spec);
    if (!child.ok()) {
      ReportFailure(Severity::Error, "cannot start " + program + ": " + child.error().message());
      return;
    }
    child_ = std::move(*child);
    if (!options.captureOutput) return;
    std::filesystem::path copy = options.copyOutput ? dir / (program + ".out") : std::filesystem::path();
    reader_ = std::thread([this, file = std::move(copy)] {
      char buf[4096];
      std::ofstream log;
      if (!file.empty()) log.open(file, std::ios::app | std::ios::binary);
      for (;;) {
        auto n = child_->Stdout()->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) return;
        if (log.is_open()) {
          log.write(buf, static_cast<std::streamsize>(*n));
          log.flush();
        }
        std::lock_guard<std::mutex> lock(mu_);
        output_.append(buf, *n);
      }
    });
  }

  ~Worker() {  // ends the process if it still runs
    if (child_ && !child_->TryWait()) (void)(options_.terminateAtEnd ? child_->Terminate() : child_->Kill());
    if (child_) (void)child_->Wait();
    JoinOutput();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool Started() const { return child_ != nullptr; }
  int Pid() const { return child_ ? child_->Pid() : 0; }
  bool Running() { return child_ && !child_->TryWait(); }
  // Standard output so far.
  std::string Output() {
    std::lock_guard<std::mutex> lock(mu_);
    return output_;
  }
  void Terminate() {  // SIGTERM
    if (child_) (void)child_->Terminate();
  }
  void Kill() {  // SIGKILL
    if (child_) (void)child_->Kill();
  }
  // The exit code (128 + signal when a signal ended it), or nullopt when it
  // still runs after `limit`.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    if (!child_) return std::nullopt;
    std::optional<int> code;
    WaitFor([&] { return (code = child_->TryWait()).has_value(); }, limit);
    return code;
  }
  // Waits until the output ends (the program and whatever inherited its
  // output have ended), so that Output() is complete.
  void JoinOutput() {
    if (reader_.joinable()) reader_.join();
  }

 private:
  WorkerOptions options_;
  std::unique_ptr<ChildProcess> child_;
  std::thread reader_;  // ends at the end of the output, joined after the process ended
  std::mutex mu_;
  std::string output_;
};

}  // namespace zurt::test
