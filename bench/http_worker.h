// The built zurtsync-http with one location, for the benchmarks that
// measure it from outside, made of the kit's pieces: a scratch DBF folder,
// a scripted in-process cloud serving `schema` as the custom schema (so the
// location starts without a download host), the test MariaDB from
// ZURT_TEST_MYSQL_*, and the worker (HttpWorker) with its standard output
// going to the null device, as a service's would go to a file.
//
//   BenchHttpWorker w("bench_ingest", schemaText);
//   if (!w.Start()) return Fail(w.Error());
//   ... w.Port(), w.Pid(), w.Name(), w.Dir(), w.Db() ...
//   w.Stop();  // worker, cloud, database and folders (also on destruction)
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_env.h"
#include "platform/process.h"
#include "support/scripted_cloud.h"
#include "support/test_env.h"
#include "support/worker_process.h"
#include "utils/db_mysql.h"

class BenchHttpWorker {
 public:
  // `prefix` names the location (and its database): prefix_PID.
  BenchHttpWorker(const std::string& prefix, std::string schema)
      : name_(prefix + "_" + std::to_string(zurt::CurrentProcessId())), schema_(std::move(schema)) {}
  ~BenchHttpWorker() { Stop(); }

  // False with Error() set when something could not be started.
  bool Start() {
    const BenchMysql m{BenchEnv("ZURT_TEST_MYSQL_HOST"), BenchEnv("ZURT_TEST_MYSQL_PORT"),
                       BenchEnv("ZURT_TEST_MYSQL_USER"), BenchEnv("ZURT_TEST_MYSQL_PASSWORD")};
    if (m.port.empty()) return fail("ZURT_TEST_MYSQL_* no definidas");
    dbf_ = std::make_unique<zurt::test::TempDir>(name_ + "-dbf");
    cloud_.reset(new zurt::test::ScriptedCloud({{"/sync/api/v2/esquema/custom", schema_}}));
    const nlohmann::json config = {
        {"portsrv", std::to_string(zurt::test::FreePort())},
        {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
        {"cias",
         {{{"name", name_}, {"dirdbf", dbf_->path().string()}, {"apihost", cloud_->url()}, {"apikey", "bench-key"}}}}};
    worker_ = std::make_unique<zurt::test::HttpWorker>(config, zurt::test::HttpWorkerOptions{.captureOutput = false});
    if (!worker_->Running()) return fail("zurtsync-http no respondio");

    auto pool = zurt::OpenMYSQL(m.user, m.password, m.host, m.port, name_);
    if (!pool.err.ok()) return fail(pool.err.message());
    db_ = pool.db;
    return true;
  }

  void Stop() {
    worker_.reset();
    cloud_.reset();
    if (db_) {
      (void)db_->Exec("DROP DATABASE IF EXISTS " + zurt::QuoteIdent(name_));
      db_.reset();
    }
    dbf_.reset();
  }

  const std::string& Error() const { return error_; }
  const std::string& Name() const { return name_; }
  const std::filesystem::path& Dir() const { return worker_->dir(); }
  int Port() const { return worker_ ? worker_->port() : 0; }
  int Pid() const { return worker_ ? worker_->pid() : 0; }
  // Whether the worker process is still running.
  bool Running() const { return worker_ && worker_->Running(); }
  std::shared_ptr<zurt::DB> Db() const { return db_; }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::string name_, schema_, error_;
  std::unique_ptr<zurt::test::TempDir> dbf_;
  std::unique_ptr<zurt::test::ScriptedCloud> cloud_;
  std::unique_ptr<zurt::test::HttpWorker> worker_;
  std::shared_ptr<zurt::DB> db_;
};
