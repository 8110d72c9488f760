// The built zurtsync-http as a child process, for the tests of the worker:
// HttpWorker starts it in a fresh work directory holding the given
// config.json, waits until it answers (or ends), captures its standard
// output, and terminates it on destruction. Needs no cloud and no
// location, so it serves the Windows build's tests as well.
#pragma once

#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/test_env.h"

namespace zurt::test {

using nlohmann::json;

inline std::unique_ptr<httplib::Client> LoopbackClient(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(60, 0);
  c->set_write_timeout(60, 0);
  return c;
}

class HttpWorker {
 public:
  // Starts the worker with `config` as ./config.json (nothing is written
  // when config is null) and `args`. Waits for /tolvane/v1/hello unless
  // `waitReady` is false.
  explicit HttpWorker(const json& config, std::vector<std::string> args = {}, bool waitReady = true) {
    if (!config.is_null()) WriteFile(dir_.path() / "config.json", config.dump(2));
    if (config.contains("portsrv")) port_ = std::stoi(config["portsrv"].get<std::string>());
    ProcessSpec spec;
    #ifdef _WIN32
    spec.program = (BinDir() / "zurtsync-http.exe").string();
#else
    spec.program = (BinDir() / "zurtsync-http").string();
#endif
    spec.args = std::move(args);
    spec.workingDir = dir_.path().string();
    spec.out = Stdio::Pipe;
    auto child = StartProcess(spec);
    EXPECT_TRUE(child.ok()) << child.error().message();
    if (!child.ok()) return;
    child_ = std::move(*child);
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        auto n = child_->Stdout()->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) return;
        std::lock_guard lock(mu_);
        out_.append(buf, *n);
      }
    });
    if (waitReady) WaitReady();
  }

  ~HttpWorker() {
    if (child_) {
      if (!child_->TryWait()) (void)child_->Terminate();
      (void)child_->Wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  void WaitReady() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = child_->TryWait()) FAIL() << "zurtsync-http ended with " << *code << ":\n" << Stdout();
      if (auto r = Client()->Get("/tolvane/v1/hello"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "zurtsync-http did not answer:\n" << Stdout();
  }

  // The exit code once the process has ended by itself.
  std::optional<int> WaitExit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = child_->TryWait()) {
        if (reader_.joinable()) reader_.join();
        return code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  std::unique_ptr<httplib::Client> Client() const { return LoopbackClient(port_); }
  int port() const { return port_; }
  int pid() const { return child_ ? child_->Pid() : 0; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  json ConfigFile() const { return json::parse(ReadFile(dir_.path() / "config.json")); }
  std::string Stdout() {
    std::lock_guard lock(mu_);
    return out_;
  }
  // Waits (at most 10 s) until standard output holds `needle`. The request
  // log line is written after the answer is sent.
  bool WaitStdout(const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Stdout().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Everything the worker wrote to its log files.
  std::string Logs() const {
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "logs")) all += ReadFile(e.path());
    return all;
  }

 private:
  TempDir dir_{"zurt-http"};
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

}  // namespace zurt::test
