// The built zurtsync-http with one location, for the benchmarks that
// measure it from outside: a scratch folder, a small in-process "cloud"
// serving `schema` as the custom schema (so the location starts without a
// download host), the test MariaDB from ZURT_TEST_MYSQL_*, and the worker
// started from the build's bin folder with its standard output going to
// the null device, as a service's would go to a file.
//
//   BenchHttpWorker w("bench_ingest", schemaText);
//   if (!w.Start()) return Fail(w.Error());
//   ... w.Port(), w.Pid(), w.Name(), w.Dir(), w.Db() ...
//   w.Stop();  // worker, cloud, database and folder (also on destruction)
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/net.h"
#include "platform/process.h"
#include "utils/db_mysql.h"

inline std::string BenchEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline std::string BenchReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class BenchHttpWorker {
 public:
  // `prefix` names the location (and its database): prefix_PID.
  BenchHttpWorker(const std::string& prefix, std::string schema)
      : name_(prefix + "_" + std::to_string(zurt::CurrentProcessId())),
        dir_(std::filesystem::temp_directory_path() / name_),
        schema_(std::move(schema)) {}
  ~BenchHttpWorker() { Stop(); }

  // False with Error() set when something could not be started.
  bool Start() {
    const std::string host = BenchEnv("ZURT_TEST_MYSQL_HOST"), port = BenchEnv("ZURT_TEST_MYSQL_PORT"),
                      user = BenchEnv("ZURT_TEST_MYSQL_USER"), pswd = BenchEnv("ZURT_TEST_MYSQL_PASSWORD");
    if (port.empty()) return fail("ZURT_TEST_MYSQL_* no definidas");
    auto self = zurt::ExecutablePath();
    if (!self.ok()) return fail(self.error().message());
    std::filesystem::create_directories(dir_ / "dbf");

    cloud_.Get("/sync/api/v2/esquema/custom",
               [this](const httplib::Request&, httplib::Response& res) { res.set_content(schema_, "application/json"); });
    const int cloudPort = cloud_.bind_to_any_port("127.0.0.1");
    cloudThread_ = std::thread([this] { cloud_.listen_after_bind(); });

    port_ = zurt::FreeLoopbackPort();
    std::ofstream(dir_ / "config.json")
        << "{\"portsrv\": \"" << port_ << "\", \"mysql\": {\"host\": \"" << host << "\", \"port\": \"" << port
        << "\", \"user\": \"" << user << "\", \"pswd\": \"" << pswd << "\"}, \"cias\": [{\"name\": \"" << name_
        << "\", \"dirdbf\": \"" << (dir_ / "dbf").string() << "\", \"apihost\": \"http://127.0.0.1:" << cloudPort
        << "\", \"apikey\": \"bench-key\"}]}";

    zurt::ProcessSpec spec;
    spec.program = (std::filesystem::path(*self).parent_path().parent_path() / "bin" / "zurtsync-http").string();
    spec.workingDir = dir_.string();
    spec.out = zurt::Stdio::Null;
    auto child = zurt::StartProcess(spec);
    if (!child.ok()) return fail(child.error().message());
    proc_ = std::move(*child);
    httplib::Client probe("127.0.0.1", port_);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      auto r = probe.Get("/tolvane/v1/hello");
      ready = r && r->status == 200;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) return fail("zurtsync-http no respondio");

    auto pool = zurt::OpenMYSQL(user, pswd, host, port, name_);
    if (!pool.err.ok()) return fail(pool.err.message());
    db_ = pool.db;
    return true;
  }

  void Stop() {
    if (proc_) {
      (void)proc_->Terminate();
      (void)proc_->Wait();
      proc_.reset();
    }
    if (cloudThread_.joinable()) {
      cloud_.stop();
      cloudThread_.join();
    }
    if (db_) {
      (void)db_->Exec("DROP DATABASE IF EXISTS " + zurt::QuoteIdent(name_));
      db_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  const std::filesystem::path& Dir() const { return dir_; }
  int Port() const { return port_; }
  int Pid() const { return proc_ ? proc_->Pid() : 0; }
  // Whether the worker process is still running.
  bool Running() const { return proc_ && !proc_->TryWait(); }
  std::shared_ptr<zurt::DB> Db() const { return db_; }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::string name_;
  std::filesystem::path dir_;
  std::string schema_, error_;
  httplib::Server cloud_;
  std::thread cloudThread_;
  int port_ = 0;
  std::unique_ptr<zurt::ChildProcess> proc_;
  std::shared_ptr<zurt::DB> db_;
};
