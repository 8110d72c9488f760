// The built zurtsync-http as a child process, for the tests of the worker
// and the benchmarks that measure it: HttpWorker starts it (a Worker) in a
// fresh work directory holding the given config.json, waits until it
// answers (or ends), captures its standard output (or sends it to the null
// device), and terminates it on destruction. Needs no cloud and no
// location, so it serves the Windows build's tests as well.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/failure.h"
#include "support/test_env.h"
#include "support/worker.h"

namespace zurt::test {

using nlohmann::json;

inline std::unique_ptr<httplib::Client> LoopbackClient(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(60, 0);
  c->set_write_timeout(60, 0);
  return c;
}

struct HttpWorkerOptions {
  std::vector<std::string> args{};
  bool waitReady = true;      // wait for /tolvane/v1/hello
  bool captureOutput = true;  // standard output into Stdout(); false: to the null device
};

class HttpWorker {
 public:
  // Starts the worker with `config` as ./config.json (nothing is written
  // when config is null) and `args`. Waits for /tolvane/v1/hello unless
  // `waitReady` is false.
  explicit HttpWorker(const json& config, std::vector<std::string> args = {}, bool waitReady = true)
      : HttpWorker(config, HttpWorkerOptions{.args = std::move(args), .waitReady = waitReady}) {}

  HttpWorker(const json& config, HttpWorkerOptions options) {
    if (!config.is_null()) WriteFile(dir_.path() / "config.json", config.dump(2));
    if (config.contains("portsrv")) port_ = std::stoi(config["portsrv"].get<std::string>());
    worker_ = std::make_unique<Worker>(
        dir_.path(), "zurtsync-http", std::move(options.args),
        WorkerOptions{
            .captureOutput = options.captureOutput, .copyOutput = false, .nullInput = false, .terminateAtEnd = true});
    if (worker_->Started() && options.waitReady) WaitReady();
  }

  void WaitReady() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = worker_->WaitExit(std::chrono::milliseconds(0)))
        return ReportFailure(Severity::Fatal, "zurtsync-http ended with " + std::to_string(*code) + ":\n" + Stdout());
      if (auto r = Client()->Get("/tolvane/v1/hello"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ReportFailure(Severity::Fatal, "zurtsync-http did not answer:\n" + Stdout());
  }

  // The exit code once the process has ended by itself.
  std::optional<int> WaitExit(std::chrono::seconds limit) {
    auto code = worker_->WaitExit(limit);
    if (code) worker_->JoinOutput();
    return code;
  }

  std::unique_ptr<httplib::Client> Client() const { return LoopbackClient(port_); }
  int port() const { return port_; }
  int pid() const { return worker_->Pid(); }
  // Whether the process still runs.
  bool Running() { return worker_->Running(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  json ConfigFile() const { return json::parse(ReadFile(dir_.path() / "config.json")); }
  std::string Stdout() { return worker_->Output(); }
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
  std::unique_ptr<Worker> worker_;  // ends before the folder is removed
};

}  // namespace zurt::test
