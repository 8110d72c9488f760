// The world of a fault run: the reference cloud (on the MariaDB of the
// environment) and branches, each with a MariaDB server of its own, a
// folder holding the three programs, its configuration and one location,
// and the service program running there, which starts and restarts the two
// workers. Each branch reaches the cloud through a delay proxy of its own,
// which can lose the cloud's answers. Branch 0 is the hub; for power cuts
// its folder and its MariaDB can live on a disk of their own.
//
//   Site site(2);                  // cloud, two branches, their supervisors running
//   site.branch(1).KillWorker("zurtsync-eventos");
//   site.branch(0).mariadb.Kill(); site.branch(0).mariadb.Start();
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "delayproxy/delay_proxy.h"
#include "faultrun/disk.h"
#include "platform/process.h"
#include "support/cloud_process.h"
#include "support/private_mariadb.h"
#include "support/processes.h"
#include "support/test_env.h"
#include "support/wait_for.h"
#include "utils/clock.h"
#include "utils/db_mysql.h"

namespace zurt::faultrun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The project's full schema and `movs`, a table without a key, where an
// event applied twice leaves two rows.
inline std::string SchemaWithMovements() {
  auto schema = nlohmann::json::parse(test::ReadFile(test::SourceDir() / "schemas" / "esquemazurt.json"));
  schema["tables"].push_back({{"name", "movs"},
                              {"columns",
                               {{{"field", "folio"}, {"type", "varchar"}, {"len", 20}},
                                {{"field", "importe"}, {"type", "decimal"}, {"len", 10}, {"dec", 2}}}},
                              {"indexes", nlohmann::json::array()}});
  return schema.dump();
}

// Occurrences of `needle` in `text`.
inline size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The parent's id of process `pid`, 0 when it is gone.
inline int ParentOf(int pid) {
  const std::string stat = test::ProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  int ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The file name of the program that process `pid` runs ("" when it is gone).
inline std::string ProgramOf(int pid) {
  const std::string cmdline = test::CommandLine("/proc/" + std::to_string(pid));
  return fs::path(cmdline.substr(0, cmdline.find('\0'))).filename().string();
}

// The running children of `parent` that run `program`.
inline std::vector<int> ChildrenRunning(int parent, const std::string& program) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (ParentOf(pid) == parent && ProgramOf(pid) == program) out.push_back(pid);
  }
  return out;
}

class BranchSite {
 public:
  // Its folder and its MariaDB's in the system temp folder, or on `disk`.
  BranchSite(const test::TestBranch& who, bool hub, int cloudPort, const fs::path& disk = {})
      : mariadb(disk),
        who_(who),
        hub_(hub),
        dir_("zt-nemesis", disk.empty() ? fs::temp_directory_path() : disk),
        proxy_(cloudPort, 0us) {
    for (const char* program : {"zurtsync", "zurtsync-http", "zurtsync-eventos"})
      fs::copy_file(test::BinDir() / program, dir_.path() / program);
    name_ = hub ? "nem_hub" : "nem_" + who.apikey.substr(4);
    dbf_ = erp_.path() / name_;
    fs::create_directories(dbf_);
    port_ = test::FreePort();
    const test::MysqlServer& m = mariadb.Server();
    nlohmann::ordered_json config = {
        {"portsrv", std::to_string(port_)},
        {"mysql", {{"host", m.host}, {"port", m.port}, {"user", m.user}, {"pswd", m.password}}},
        {"cias",
         {{{"name", name_},
           {"dirdbf", dbf_.string()},
           {"apihost", "http://127.0.0.1:" + std::to_string(proxy_.Port())},
           {"apikey", who.apikey},
           {"plugins", nlohmann::json::array()},
           {"zurtnubeconcentradora", hub}}}}};
    test::WriteFile(dir_.path() / "config.json", config.dump(2));
  }
  ~BranchSite() { StopService(); }

  test::PrivateMariaDB mariadb;  // first: the folder's programs use it

  const std::string& apikey() const { return who_.apikey; }
  const std::string& location() const { return name_; }
  bool hub() const { return hub_; }
  int port() const { return port_; }
  const fs::path& dir() const { return dir_.path(); }
  const fs::path& dirDBF() const { return dbf_; }
  fs::path statusFile() const { return dir() / "status" / (name_ + ".json"); }
  DelayProxy& proxy() { return proxy_; }
  int servicePid() const { return service_ ? service_->Pid() : 0; }

  // Starts the service program in the branch's folder and waits until the
  // HTTP worker answers and the engine has started its schedulers.
  bool StartService() {
    const size_t before = Count(Log("services"), "Servicio Arrancado");
    ProcessSpec spec{(dir() / "zurtsync").string(), {}, {}, dir().string(), Stdio::Null, Stdio::Null, Stdio::Null};
    auto child = StartProcess(spec);
    if (!child.ok()) return false;
    service_ = std::move(*child);
    return test::WaitFor([&] { return Count(Log("services"), "Servicio Arrancado") > before; }, 180s);
  }
  // SIGKILL to the service program and then to its workers, as a crash of
  // the whole service leaves things.
  void KillService() {
    if (!service_) return;
    const int pid = service_->Pid();
    std::vector<int> workers = ChildrenRunning(pid, "zurtsync-http");
    for (int w : ChildrenRunning(pid, "zurtsync-eventos")) workers.push_back(w);
    (void)service_->Kill();
    for (int w : workers) ::kill(w, SIGKILL);
    (void)service_->Wait();
    service_.reset();
  }
  void StopService() {
    if (!service_) return;
    (void)service_->Terminate();
    (void)service_->Wait();
    service_.reset();
  }
  // The running worker `program` of the service, 0 when there is none now.
  int WorkerPid(const std::string& program) const {
    if (!service_) return 0;
    auto pids = ChildrenRunning(service_->Pid(), program);
    return pids.empty() ? 0 : pids.front();
  }
  // SIGKILL to the worker, waiting up to `patience` for one to be running.
  bool KillWorker(const std::string& program, std::chrono::milliseconds patience = 20s) {
    int pid = 0;
    test::WaitFor([&] { return (pid = WorkerPid(program)) != 0; }, patience);
    return pid != 0 && ::kill(pid, SIGKILL) == 0;
  }

  // A pool on the location's database.
  std::shared_ptr<DB> Db() {
    if (!db_) {
      const test::MysqlServer& m = mariadb.Server();
      OpenResult open = OpenMYSQL(m.user, m.password, m.host, m.port, name_);
      db_ = open.err.ok() ? open.db : nullptr;
    }
    return db_;
  }

  // Today's ./logs/DATE.KIND.log.
  std::string Log(const std::string& kind) const {
    fs::path p = dir() / "logs" / (LocalDate(Clock::now()) + "." + kind + ".log");
    return fs::exists(p) ? test::ReadFile(p) : std::string();
  }
  // Bytes in ./logs.
  uintmax_t LogBytes() const {
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir() / "logs", ec))
      if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
  }

 private:
  test::TestBranch who_;
  bool hub_;
  test::TempDir dir_;
  // The ERP's folder (the stand-in's journal) lies outside the branch's
  // disk: what a power cut does to the ERP's own files is not the system's.
  test::TempDir erp_{"zt-nemesis-erp"};
  std::string name_;
  fs::path dbf_;
  int port_ = 0;
  DelayProxy proxy_;
  std::unique_ptr<ChildProcess> service_;
  std::shared_ptr<DB> db_;
};

class Site {
 public:
  // With `hubDisk` the hub's folder and MariaDB live on a disk of their own
  // (disk.h), for power cuts.
  Site(int branches, bool hubDisk) : cloud_(test::CloudOptions{.customSchema = SchemaWithMovements(), .quiet = true}) {
    if (hubDisk) disk_ = std::make_unique<Disk>();
    for (int i = 0; i < branches; ++i)
      branches_.push_back(std::make_unique<BranchSite>(test::kBranches.at(i), i == 0, cloud_.port(),
                                                       i == 0 && disk_ && disk_->ok() ? disk_->path() : fs::path()));
    // The programs and the fresh database on the disk, as installed long before any cut.
    if (disk_ && disk_->ok()) (void)disk_->Sync();
  }
  ~Site() { branches_.clear(); }  // before the disk they may live on
  test::CloudProcess& cloud() { return cloud_; }
  // The hub's disk, null when it has none.
  Disk* hubDisk() { return disk_ && disk_->ok() ? disk_.get() : nullptr; }
  BranchSite& branch(int i) { return *branches_.at(i); }
  int size() const { return static_cast<int>(branches_.size()); }

 private:
  test::CloudProcess cloud_;
  std::unique_ptr<Disk> disk_;
  std::vector<std::unique_ptr<BranchSite>> branches_;
};

}  // namespace zurt::faultrun
