// Runs a program to its end for the tests: standard output and error are
// captured, and a program that does not end within the time allowed is
// killed so that the test fails instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/failure.h"

namespace zurt::test {

struct Outcome {
  int code = -1;  // -1: not started, or killed at the time limit
  std::string out, err;
};

inline std::string Drain(PipeEnd* pipe) {
  std::string text;
  char buf[4096];
  for (;;) {
    auto n = pipe->Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return text;
    text.append(buf, *n);
  }
}

inline Outcome RunProgram(ProcessSpec spec, std::chrono::seconds limit) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Pipe;
  auto child = StartProcess(spec);
  if (!child.ok()) {
    ReportFailure(Severity::Error, spec.program + ": " + child.error().message());
    return {};
  }
  std::atomic<bool> finished{false}, killed{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!finished) {
      killed = true;
      (void)(*child)->Kill();
    }
  });
  Outcome o;
  std::thread outReader([&] { o.out = Drain((*child)->Stdout()); });
  o.err = Drain((*child)->Stderr());
  outReader.join();
  finished = true;
  watchdog.join();
  auto code = (*child)->Wait();
  o.code = code.ok() && !killed ? *code : -1;
  return o;
}

}  // namespace zurt::test
