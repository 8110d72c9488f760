// The faults of a fault run: a schedule drawn from a seed (a fault every
// `gap` seconds give or take 7, at least 4; its kind and its branch drawn
// alike), printed so that a
// run can be repeated, and the injector that deals each fault to the site
// and brings the site back before the next:
// - the engine, the HTTP worker, or the service program with both workers
//   killed with SIGKILL (the service program starts killed workers again
//   by itself; a killed service program is started again here);
// - the engine killed inside a remote event's ERP call (the ERP stand-in
//   holds the call until the kill);
// - the engine killed and its status file then removed, an older copy put
//   back, or the file torn inside its JSON;
// - a branch's MariaDB killed and started again on its data;
// - the cloud killed and started again on its data;
// - the cloud's answers lost on a branch's link for a few seconds;
// - when asked for, a power cut of the hub, whose folder and MariaDB then
//   live on a disk of their own (disk.h).
#pragma once

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "faultrun/site.h"
#include "support/test_env.h"

namespace zurt::faultrun {

enum class FaultKind {
  EngineKill,
  EngineKillInErpCall,
  HttpKill,
  ServiceKill,
  MariaDBKill,
  CloudKill,
  LostAnswers,
  StatusRemoved,
  StatusOlder,
  StatusTorn,
  PowerCut,  // not drawn: added at even times when asked for
};
inline constexpr int kFaultKinds = 10;  // the kinds drawn

inline const char* FaultName(FaultKind k) {
  switch (k) {
    case FaultKind::EngineKill:
      return "engine SIGKILL";
    case FaultKind::EngineKillInErpCall:
      return "engine SIGKILL in an ERP call";
    case FaultKind::HttpKill:
      return "HTTP worker SIGKILL";
    case FaultKind::ServiceKill:
      return "service and workers SIGKILL";
    case FaultKind::MariaDBKill:
      return "branch MariaDB SIGKILL";
    case FaultKind::CloudKill:
      return "cloud SIGKILL";
    case FaultKind::LostAnswers:
      return "cloud answers lost";
    case FaultKind::StatusRemoved:
      return "engine SIGKILL, status removed";
    case FaultKind::StatusOlder:
      return "engine SIGKILL, status older";
    case FaultKind::StatusTorn:
      return "engine SIGKILL, status torn";
    case FaultKind::PowerCut:
      return "power cut at the hub";
  }
  return "?";
}

struct Fault {
  double at = 0;  // seconds after the load started
  FaultKind kind = FaultKind::EngineKill;
  int branch = 0;
  double pause = 0;  // seconds a server stays down, or answers are lost
};

inline std::vector<Fault> DrawSchedule(uint64_t seed, double seconds, int branches, double gap) {
  std::mt19937_64 rng(seed);
  std::vector<Fault> out;
  double t = 5;
  for (;;) {
    t += std::uniform_real_distribution<double>(std::max(4.0, gap - 7), gap + 7)(rng);
    if (t > seconds - 3) break;
    Fault f;
    f.at = t;
    f.kind = static_cast<FaultKind>(std::uniform_int_distribution<int>(0, kFaultKinds - 1)(rng));
    f.branch = std::uniform_int_distribution<int>(0, branches - 1)(rng);
    f.pause = std::uniform_real_distribution<double>(1, 5)(rng);
    out.push_back(f);
  }
  return out;
}

// `cuts` power cuts of the hub at even times among the faults of `schedule`.
inline std::vector<Fault> WithPowerCuts(std::vector<Fault> schedule, int cuts, double seconds) {
  for (int k = 1; k <= cuts; ++k) {
    Fault cut;
    cut.at = seconds * k / (cuts + 1) + 0.5;
    cut.kind = FaultKind::PowerCut;
    schedule.push_back(cut);
  }
  std::stable_sort(schedule.begin(), schedule.end(), [](const Fault& a, const Fault& b) { return a.at < b.at; });
  return schedule;
}

inline std::string Describe(const std::vector<Fault>& schedule) {
  std::string out;
  for (const Fault& f : schedule) {
    char line[160];
    std::snprintf(line, sizeof line, "  %7.1fs  branch %d  %s (%.1fs)\n", f.at, f.branch, FaultName(f.kind), f.pause);
    out += line;
  }
  return out;
}

class FaultInjector {
 public:
  explicit FaultInjector(Site& site) : site_(site) {}

  // Deals `f`; returns false when the fault could not be dealt as drawn
  // (such as an ERP call that never came to be held), which is then told.
  bool Deal(const Fault& f) {
    BranchSite& b = site_.branch(f.branch);
    const auto pause = std::chrono::milliseconds(static_cast<long>(f.pause * 1000));
    switch (f.kind) {
      case FaultKind::EngineKill:
        return b.KillWorker("zurtsync-eventos");
      case FaultKind::HttpKill:
        return b.KillWorker("zurtsync-http");
      case FaultKind::ServiceKill:
        b.KillService();
        std::this_thread::sleep_for(pause);
        return b.StartService();
      case FaultKind::MariaDBKill:
        b.mariadb.Kill();
        std::this_thread::sleep_for(pause);
        b.mariadb.Start();
        return b.mariadb.Pid() != 0;
      case FaultKind::CloudKill:
        site_.cloud().Kill();
        std::this_thread::sleep_for(pause);
        site_.cloud().Start();
        return site_.cloud().pid() != 0;
      case FaultKind::LostAnswers:
        b.proxy().LoseAnswerEvery(1, "POST /sync/api/v2/sync");
        std::this_thread::sleep_for(pause * 2);
        b.proxy().LoseAnswerEvery(0, "POST /sync/api/v2/sync");
        return true;
      case FaultKind::EngineKillInErpCall:
        return KillInErpCall(b, f.branch);
      case FaultKind::StatusRemoved:
      case FaultKind::StatusOlder:
      case FaultKind::StatusTorn:
        return KillAndDamageStatus(b, f.branch, f.kind);
      case FaultKind::PowerCut:
        return CutPower(b);
    }
    return false;
  }

  // Keeps a copy of each branch's status file, the "older" one of a later fault.
  void Snapshot() {
    for (int i = 0; i < site_.size(); ++i) {
      std::error_code ec;
      if (fs::exists(site_.branch(i).statusFile(), ec)) older_[i] = test::ReadFile(site_.branch(i).statusFile());
    }
  }

 private:
  // The stand-in holds the next ERP call of an event from another branch;
  // the engine is killed in it.
  bool KillInErpCall(BranchSite& b, int index) {
    const int other = index == 0 ? 2 : 1;
    const fs::path answers = b.dirDBF() / "razad-answers.json", held = b.dirDBF() / "razad-held";
    test::WriteFile(answers,
                    nlohmann::json{{"hold", {{"procesarEventoV2", "ref=\"N" + std::to_string(other) + "-"}}}}.dump());
    const bool caught = test::WaitFor([&] { return fs::exists(held); }, std::chrono::seconds(25));
    const bool killed = b.KillWorker("zurtsync-eventos");
    fs::remove(answers);
    fs::remove(held);
    return caught && killed;
  }

  // Every process of the hub stopped at once, the disk taken as it is,
  // then the processes killed, the disk put back as taken and everything
  // started again on it.
  bool CutPower(BranchSite& b) {
    Disk* disk = site_.hubDisk();
    if (!disk) return false;
    for (int pid : {b.mariadb.Pid(), b.servicePid(), b.WorkerPid("zurtsync-http"), b.WorkerPid("zurtsync-eventos")})
      if (pid > 0) ::kill(pid, SIGSTOP);
    const bool cut = disk->Cut();
    b.KillService();
    b.mariadb.Kill();
    const bool back = disk->Remount();
    b.mariadb.Start();
    const bool started = b.StartService();  // even on a failed remount: the run goes on
    return cut && back && started;
  }

  bool KillAndDamageStatus(BranchSite& b, int index, FaultKind kind) {
    const int engine = b.WorkerPid("zurtsync-eventos");
    if (!b.KillWorker("zurtsync-eventos")) return false;
    // The service program starts the engine again five seconds after it ended.
    test::WaitFor([&] { return !ProcessRunning(engine); }, std::chrono::seconds(3));
    const fs::path file = b.statusFile();
    if (kind == FaultKind::StatusRemoved) {
      std::error_code ec;
      fs::remove(file, ec);
      return true;
    }
    if (kind == FaultKind::StatusOlder) {
      if (!older_.count(index)) return false;
      test::WriteFile(file, older_[index]);
      return true;
    }
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    const std::string whole = test::ReadFile(file);
    test::WriteFile(file, whole.substr(0, whole.size() / 2));
    return true;
  }

  Site& site_;
  std::map<int, std::string> older_;
};

}  // namespace zurt::faultrun
