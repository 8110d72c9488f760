// The fault run (bench/nemesis): the reference cloud and branches on
// MariaDB servers of their own, a load generator per branch, a fault
// schedule drawn from a seed; then the drain and the check of every place
// (support/fault_tally.h), and one table. Exits with 0 when nothing was
// lost, doubled, reordered or left unaccounted for, 1 otherwise.
//
//   bench_faultrun --minutes 15 [--seed S|random] [--rate 10] [--branches 2] [--drain-limit 300] [--gap 15]
//   [--power-cuts N] [--print-schedule]
//
// The cloud's database is on the MariaDB of the environment
// (ZURT_TEST_MYSQL_*), as for the tests.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faultrun/faults.h"
#include "faultrun/load.h"
#include "faultrun/site.h"
#include "support/fault_tally.h"

namespace zurt::faultrun {
namespace {

// Runs one timed fault test from the command line and turns its outcome into a table and an exit
// code. ParseOptions fills the options and fixes the seed; Run draws the schedule, brings up the
// site, primes and starts one load per branch, and deals the faults in time order while
// MemoryWatch samples from its own thread. Once the load threads are joined, Observe and Judge
// repeat until Drained agrees or the limit passes. The last observation and findings of that loop
// feed the table and the verdict, so nothing is read from the databases for them afterwards.
struct Options {
  double minutes = 15;
  uint64_t seed = 0;
  bool randomSeed = true;
  double rate = 10;
  int branches = 2;
  int drainLimit = 300;
  double gap = 15;  // mean seconds between faults
  int powerCuts = 0;
  bool scheduleOnly = false;
};

// Everything but the final flag is read as name and value pairs, a later pair overriding an
// earlier one. An unknown name, an odd count or a value out of range gives false, which main
// answers with the usage text.
bool ParseOptions(int argc, char** argv, Options& o) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The flag has no value, so it is taken off before the pairing, and only from the last place. In
  // "--print-schedule --seed 5" it stays in, leaves three arguments and is refused.
  if (!args.empty() && args.back() == "--print-schedule") {
    o.scheduleOnly = true;
    args.pop_back();
  }
  if (args.size() % 2 != 0) return false;
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--minutes") o.minutes = std::stod(value);
    else if (name == "--seed" && value == "random") o.randomSeed = true;
    else if (name == "--seed") o.seed = std::stoull(value), o.randomSeed = false;
    else if (name == "--rate") o.rate = std::stod(value);
    else if (name == "--branches") o.branches = std::stoi(value);
    else if (name == "--drain-limit") o.drainLimit = std::stoi(value);
    else if (name == "--gap") o.gap = std::stod(value);
    else if (name == "--power-cuts") o.powerCuts = std::stoi(value);
    else return false;
  }
  // Drawn here, once, so that Run sees a plain number either way and can print it for a repeat.
  if (o.randomSeed) o.seed = std::random_device{}();
  return o.minutes > 0 && o.rate > 0 && o.gap >= 5 && o.branches >= 2 &&
         o.branches <= static_cast<int>(test::kBranches.size());
}

// kB of the process's peak resident memory (VmHWM), 0 when it is gone.
long PeakKB(int pid) {
  // The pid getters of the site give 0 for a program that is not running now, as between a kill
  // and its restart.
  if (pid <= 0) return 0;
  const std::string status = test::ProcFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  // The 6 skips "VmHWM:" itself; atol then passes over the blanks and stops at the unit, so
  // "VmHWM:   51200 kB" gives 51200.
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + 6);
}

// The peak memory of every program of the site, sampled once a second.
class MemoryWatch {
 public:
  // The thread uses the site by reference until Stop, so the site must outlive this object; Run
  // declares the site first for that reason.
  explicit MemoryWatch(Site& site) : site_(site) {
    thread_ = std::thread([this] {
      while (running_) {
        try {
          Sample();
        } catch (const std::exception& e) {  // a process gone while /proc was read
          // An exception that left the thread's function would end the whole run, so a failed
          // sample is only reported and the next one is tried a second later.
          std::fprintf(stderr, "memory sample: %s\n", e.what());
        }
        // The second is slept in ten slices, so that Stop waits for about 100 ms and a sample in
        // progress, not for a full pause.
        for (int i = 0; i < 10 && running_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~MemoryWatch() { Stop(); }
  // May be called twice: Run calls it after the drain and the destructor again, when the thread is
  // no longer joinable.
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  long Peak(const std::string& place) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = peak_.find(place);
    return it == peak_.end() ? 0 : it->second;
  }

 private:
  // Reads /proc into a map of its own and takes the lock only for the merge, so a slow scan of the
  // processes does not hold up Peak.
  void Sample() {
    std::map<std::string, long> now;
    now["cloud"] = PeakKB(site_.cloud().pid());
    for (int i = 0; i < site_.size(); ++i) {
      BranchSite& b = site_.branch(i);
      // The keys have the form "0 engine"; the table in Run builds the same strings, and a key
      // spelled differently there would silently read as 0.
      const std::string at = std::to_string(i) + " ";
      now[at + "service"] = PeakKB(b.servicePid());
      now[at + "http"] = PeakKB(b.WorkerPid("zurtsync-http"));
      now[at + "engine"] = PeakKB(b.WorkerPid("zurtsync-eventos"));
      now[at + "mariadb"] = PeakKB(b.mariadb.Pid());
    }
    std::lock_guard<std::mutex> lock(mu_);
    // The kernel's peak belongs to one process and starts again with its successor. Samples of
    // 51200, 0 (killed) and 20480 (restarted) therefore leave 51200 here.
    for (const auto& [place, kb] : now) peak_[place] = std::max(peak_[place], kb);
  }

  Site& site_;
  std::atomic<bool> running_{true};
  mutable std::mutex mu_;
  std::map<std::string, long> peak_;
  std::thread thread_;
};

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One look at all the databases; `branches` is indexed by branch number.
struct Observation {
  std::vector<test::BranchView> branches;
  std::vector<test::CloudRow> cloud;
};

// Reads the branches first and the cloud last. The looks are not one snapshot: events may move
// between them, which a later round of the drain loop evens out.
Observation Observe(Site& site, bool full) {
  Observation o;
  std::map<std::string, int> origins;
  for (int i = 0; i < site.size(); ++i) origins[site.branch(i).apikey()] = i;
  for (int i = 0; i < site.size(); ++i) {
    auto db = site.branch(i).Db();
    // A branch whose database cannot be opened still adds an empty view; skipping it would shift
    // the views of the branches after it.
    o.branches.push_back(db ? test::ReadBranch(*db, site.branch(i).dirDBF(), full) : test::BranchView{});
  }
  auto cloudDb = site.cloud().Db();
  if (cloudDb) o.cloud = test::ReadCloud(*cloudDb, origins);
  return o;
}

// Drained: every queue applied and sent, every keyless write and receivable
// at the cloud in every mirror, and nothing that the checker counts as
// lost or out of step (doubles and reorders do not go away by waiting).
bool Drained(const std::vector<PostedEvent>& posted, const Observation& o, const test::Findings& f) {
  // The cheap test comes first: while the judge still finds one of these, the rows need not be
  // compared.
  if (f.lost || f.notSetAside || f.wrongRows || f.wrongFigures) return false;
  std::map<std::string, EventKind> kinds;
  for (const PostedEvent& e : posted) kinds[e.token] = e.kind;
  for (const test::BranchView& v : o.branches) {
    if (v.pending) return false;
    for (const test::CloudRow& row : o.cloud) {
      auto kind = kinds.find(row.ref);
      // Rows whose ref is no posted token, such as those the hub derives, are not waited for here.
      if (kind == kinds.end()) continue;
      if (kind->second == EventKind::Mov && !v.movs.count(row.ref)) return false;
      if (kind->second == EventKind::Invoice && !v.cxc.count(row.ref)) return false;
    }
  }
  return true;
}

// Returns 0 for a pass or a printed schedule, 1 for a failed verdict and 2 when the run could not
// be set up, so a broken environment is not taken for a lost event.
int Run(const Options& opt) {
  const double seconds = opt.minutes * 60;
  // Comes before the schedule is printed, so --print-schedule together with power cuts needs the
  // same rights.
  if (opt.powerCuts > 0 && !Disk::Available()) {
    std::fprintf(stderr, "power cuts need root and loop devices\n");
    return 2;
  }
  const std::vector<Fault> schedule =
      WithPowerCuts(DrawSchedule(opt.seed, seconds, opt.branches, opt.gap), opt.powerCuts, seconds);
  std::printf("fault run: seed %llu, %.1f minutes, %.0f events/s per branch, %d branches (branch 0 the hub)\n",
              static_cast<unsigned long long>(opt.seed), opt.minutes, opt.rate, opt.branches);
  std::printf("repeat with: bench/nemesis --minutes %g --seed %llu --gap %g%s\nschedule:\n%s", opt.minutes,
              static_cast<unsigned long long>(opt.seed), opt.gap,
              opt.powerCuts ? (" --power-cuts " + std::to_string(opt.powerCuts)).c_str() : "",
              Describe(schedule).c_str());
  // Into a pipe or a file stdout is buffered in blocks; without the flush the seed would be
  // missing from the output of a run that dies.
  std::fflush(stdout);
  if (opt.scheduleOnly) return 0;

  // The run's own folder: the kit's MySQL helpers log there while a server is down.
  test::TempDir work{"zt-nemesis-run"};
  test::ScopedCwd cwd(work.path());
  Site site(opt.branches, opt.powerCuts > 0);
  // Without a usable disk the site puts the hub in the temp folder instead, where there is nothing
  // to cut the power of.
  if (opt.powerCuts > 0 && !site.hubDisk()) {
    std::fprintf(stderr, "the hub's disk could not be made\n");
    return 2;
  }
  for (int i = 0; i < site.size(); ++i)
    if (!site.branch(i).StartService()) {
      std::fprintf(stderr, "branch %d did not start\n", i);
      return 2;
    }
  std::vector<std::unique_ptr<LoadGenerator>> load;
  for (int i = 0; i < site.size(); ++i) {
    // Each branch gets a sequence of its own from the one seed: seed 7 gives 217 for branch 0 and
    // 218 for branch 1.
    load.push_back(std::make_unique<LoadGenerator>(i, site.branch(i).port(), site.branch(i).apikey(), opt.rate,
                                                   opt.seed * 31 + static_cast<uint64_t>(i)));
    // Must come before Start: it stores the customer that the receivables charge, and it posts
    // from this thread with the counter and client that the load thread uses later without a lock.
    if (!load.back()->Prepare(std::chrono::seconds(60))) {
      std::fprintf(stderr, "branch %d does not take events\n", i);
      return 2;
    }
  }
  MemoryWatch memory(site);
  std::vector<uintmax_t> logsBefore;
  // Measured after the start and the first customer, so that the growth in the table leaves out
  // the logs of starting up.
  for (int i = 0; i < site.size(); ++i) logsBefore.push_back(site.branch(i).LogBytes());

  const auto started = std::chrono::steady_clock::now();
  for (auto& l : load) l->Start();
  FaultInjector injector(site);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  injector.Snapshot();  // the first "older" status file
  std::map<FaultKind, int> dealt;
  int missed = 0;
  for (const Fault& f : schedule) {
    // The times count from `started`, not from the previous fault, so one that takes long to deal
    // does not push back the rest; one already due is dealt at once. An `at` of 1.25 means 1250
    // ms.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(static_cast<long>(f.at * 1000)));
    const bool ok = injector.Deal(f);
    injector.Snapshot();
    if (ok) ++dealt[f.kind];
    else ++missed;
    std::printf("  %7.1fs  branch %d  %s%s\n", Since(started), f.branch, FaultName(f.kind), ok ? "" : " (not dealt)");
    std::fflush(stdout);
  }
  // The load goes on to the full length even when the last fault came early.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  // Stop joins the thread and so waits for an answer still under way; after this loop the lists of
  // posted events are final.
  for (auto& l : load) l->Stop();
  const double loadSeconds = Since(started);

  // Branch after branch, each in its own posting order, since a generator posts one event at a
  // time.
  std::vector<PostedEvent> posted;
  for (auto& l : load)
    for (PostedEvent& e : l->Posted()) posted.push_back(std::move(e));

  std::printf("draining...\n");
  std::fflush(stdout);
  const auto drainStart = std::chrono::steady_clock::now();
  // Stays at -1 when the drain does not finish; the table, the BENCH row and the verdict all test
  // or show that value.
  double drainSeconds = -1;
  Observation seen;
  test::Findings findings;
  for (;;) {
    seen = Observe(site, true);
    findings = test::Judge(posted, seen.branches, seen.cloud, 0);
    if (Drained(posted, seen, findings)) {
      drainSeconds = Since(drainStart);
      break;
    }
    // Checked after the judgement, so even a limit of 0 gets one full look, and the findings left
    // by the last round are there to report.
    if (Since(drainStart) > opt.drainLimit) break;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  memory.Stop();
  // Covers load and drain together, as the logs keep growing through both; it divides the log
  // growth below.
  const double runMinutes = Since(started) / 60;

  // The table.
  int faults = 0;
  std::printf("\n%-44s %10s\n", "faults by kind", "dealt");
  for (const auto& [kind, n] : dealt) {
    std::printf("  %-42s %10d\n", FaultName(kind), n);
    faults += n;
  }
  std::printf("  %-42s %10d (%zu kinds; %d drawn but not dealt)\n", "total", faults, dealt.size(), missed);

  std::printf("\n%-44s", "per place");
  for (int i = 0; i < site.size(); ++i) std::printf(" %10s", i == 0 ? "hub" : ("branch " + std::to_string(i)).c_str());
  std::printf(" %10s\n", "cloud");
  // `perBranch` is generic because every row passes a lambda of another type; it must return a
  // string, empty where the figure has no meaning for a branch.
  auto row = [&](const char* name, auto perBranch, const std::string& cloud) {
    std::printf("  %-42s", name);
    for (int i = 0; i < site.size(); ++i) std::printf(" %10s", perBranch(i).c_str());
    std::printf(" %10s\n", cloud.c_str());
  };
  auto num = [](auto v) { return std::to_string(v); };
  std::vector<int> postedAt(site.size()), ackedAt(site.size());
  for (const PostedEvent& e : posted) {
    ++postedAt[e.origin];
    if (e.acked) ++ackedAt[e.origin];
  }
  row(
      "events posted", [&](int i) { return num(postedAt[i]); }, "");
  row(
      "events acknowledged (201)", [&](int i) { return num(ackedAt[i]); }, "");
  row(
      "events held (derived ones included)", [&](int) { return std::string(); }, num(seen.cloud.size()));
  row(
      "5xx answers", [&](int i) { return num(load[i]->FiveXX()); }, "");
  row(
      "doubled in the mirror", [&](int i) { return num(findings.doubledMirror[i]); }, num(findings.doubledCloud));
  row(
      "doubled in the ERP journal", [&](int i) { return num(findings.doubledErp[i]); }, "");
  row(
      "set aside", [&](int i) { return num(seen.branches[i].setAsideRows); }, "");
  // Whole megabytes, rounded down: 51200 kB shows as 50, and a program never seen running as 0.
  row(
      "peak memory, service program (MB)", [&](int i) { return num(memory.Peak(num(i) + " service") / 1024); }, "");
  row(
      "peak memory, HTTP worker (MB)", [&](int i) { return num(memory.Peak(num(i) + " http") / 1024); }, "");
  row(
      "peak memory, engine (MB)", [&](int i) { return num(memory.Peak(num(i) + " engine") / 1024); }, "");
  row(
      "peak memory, MariaDB (MB)", [&](int i) { return num(memory.Peak(num(i) + " mariadb") / 1024); }, "");
  row(
      "peak memory, reference cloud (MB)", [&](int) { return std::string(); }, num(memory.Peak("cloud") / 1024));
  row(
      "log growth (KB per minute)",
      [&](int i) { return num(static_cast<long>((site.branch(i).LogBytes() - logsBefore[i]) / 1024 / runMinutes)); },
      "");

  std::printf("\n%-44s %10d\n", "acknowledged events lost", findings.lost);
  std::printf("%-44s %10d\n", "reordered at the cloud", findings.reordered);
  std::printf("%-44s %10d\n", "not acknowledged, yet stored (not a fault)", findings.uncertainStored);
  std::printf("%-44s %10d\n", "uncertain ERP calls not set aside", findings.notSetAside);
  std::printf("%-44s %10d\n", "keyed rows in a wrong state", findings.wrongRows);
  std::printf("%-44s %10d\n", "derived figures unequal to the hub's sums", findings.wrongFigures);
  if (drainSeconds >= 0) std::printf("%-44s %9.1fs\n", "drain time", drainSeconds);
  else std::printf("%-44s %10s (after %ds)\n", "drain time", "not drained", opt.drainLimit);
  std::printf("%-44s %9.1fs\n", "load time", loadSeconds);
  for (const std::string& d : findings.details) std::printf("  ! %s\n", d.c_str());

  // The summary rows of bench/run.
  int doubled = findings.doubledCloud;
  // Adds up every place: 1 at the cloud, 0 and 2 in the mirrors, 1 and 0 in the journals make 4.
  for (size_t i = 0; i < findings.doubledMirror.size(); ++i)
    doubled += findings.doubledMirror[i] + findings.doubledErp[i];
  std::printf("\nBENCH|nemesis: faults dealt (kinds)|faults|%d (%zu)|\n", faults, dealt.size());
  std::printf("BENCH|nemesis: events acknowledged, all branches|events|%d|\n", findings.acknowledged);
  std::printf("BENCH|nemesis: lost / doubled / reordered|events|%d / %d / %d|\n", findings.lost, doubled,
              findings.reordered);
  std::printf("BENCH|nemesis: drain time|s|%.1f|\n", drainSeconds);

  // Both parts are needed: Drained ignores doubles and reorders, and a drain cut off at its limit
  // must not pass.
  const bool good = findings.Clean() && drainSeconds >= 0;
  std::printf("\n%s (seed %llu)\n", good ? "PASSED" : "FAILED", static_cast<unsigned long long>(opt.seed));
  // Stopped in an orderly way while the databases and proxies still exist; the destructors then
  // find no service left to stop.
  for (int i = 0; i < site.size(); ++i) site.branch(i).StopService();
  return good ? 0 : 1;
}

}  // namespace
}  // namespace zurt::faultrun

// Bad arguments give 2, like a failed setup, which keeps 1 for the verdict.
int main(int argc, char** argv) {
  zurt::faultrun::Options options;
  if (!zurt::faultrun::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--minutes N] [--seed S|random] [--rate EVENTS_PER_S] [--branches 2|3] [--drain-limit S] "
                 "[--gap S] [--power-cuts N] [--print-schedule]\n",
                 argv[0]);
    return 2;
  }
  return zurt::faultrun::Run(options);
}
