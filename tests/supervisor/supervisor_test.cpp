// The service program supervising stand-in workers: real child processes in
// a temp copy of the bin folder, real log files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/service_systemd.h"
#include "supervisor/program.h"
#include "support/test_env.h"

namespace zurt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-in worker bodies (sh scripts). Each records its pid so the test can
// check that nothing outlives the service.
const char* kRunsForever = "echo $$ >> \"$0.pids\"; exec sleep 1000\n";
const char* kIgnoresTerm = "echo $$ >> \"$0.pids\"; trap '' TERM; while :; do sleep 0.2; done\n";
const char* kExitsZero = "echo $$ >> \"$0.pids\"; exit 0\n";
const char* kExitsThree = "echo $$ >> \"$0.pids\"; exit 3\n";

class Supervisor : public ::testing::Test {
 protected:
  test::TempDir dir{"zt-sup"};
  test::TempDir elsewhere{"zt-sup-cwd"};  // where the service is started from

  void SetUp() override {
    fs::copy_file(test::BinDir() / "zurtsync", dir.path() / "zurtsync");
  }

  void Worker(const std::string& name, const char* body) {
    fs::path p = dir.path() / name;
    test::WriteFile(p, std::string("#!/bin/sh\n") + body);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Starts the service program from another working directory: it must move
  // to its own folder by itself and log there from its first line on.
  std::unique_ptr<ChildProcess> StartService() {
    ProcessSpec spec{(dir.path() / "zurtsync").string(), {}, {}, elsewhere.path().string(),
                     Stdio::Null, Stdio::Null, Stdio::Null};
    auto child = StartProcess(spec);
    EXPECT_TRUE(child.ok()) << child.error().message();
    return std::move(*child);
  }

  std::string Logs(const std::string& kind) {
    std::string all;
    if (!fs::exists(dir.path() / "logs")) return all;
    for (auto& e : fs::directory_iterator(dir.path() / "logs"))
      if (e.path().string().ends_with("." + kind + ".log")) all += test::ReadFile(e.path());
    return all;
  }

  std::vector<int> Pids(const std::string& worker) {
    std::vector<int> pids;
    std::istringstream in(test::ReadFile(dir.path() / (worker + ".pids")));
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  static bool Alive(int pid) { return ::kill(pid, 0) == 0; }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Stops the service like systemd does and checks nothing it started survives.
  void StopAndCheckNoWorkerLeft(ChildProcess& service, std::initializer_list<const char*> workers) {
    ASSERT_TRUE(service.Terminate().ok());
    auto code = service.Wait();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 0);
    for (auto w : workers)
      for (int pid : Pids(w)) {
        // Reap-free check: a killed child of the dead service is adopted and reaped by init.
        for (int i = 0; i < 50 && Alive(pid); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(Alive(pid)) << w << " pid " << pid << " outlived the service";
      }
  }
};

TEST_F(Supervisor, WorkerEndingWithZeroIsKilledThenRestarted) {
  Worker("zurtsync-http", kRunsForever);
  Worker("zurtsync-eventos", kExitsZero);
  auto service = StartService();
  std::this_thread::sleep_for(11500ms);  // eventos starts at 5 s and again at ~10 s
  std::string log = Logs("process");
  EXPECT_NE(log.find("PROCESS: zurtsync-http | STATUS: Iniciando... | MSG: \r\n"), std::string::npos) << log;
  auto httpPids = Pids("zurtsync-http");
  ASSERT_EQ(httpPids.size(), 1u);
  EXPECT_NE(log.find("PROCESS: zurtsync-http | STATUS: Iniciado | MSG: PID - " + std::to_string(httpPids[0]) + "\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("PROCESS: zurtsync-eventos | STATUS: Matando proceso... | MSG: \r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PROCESS: zurtsync-eventos | STATUS: Falla al matar proceso | MSG: os: process already finished\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(Pids("zurtsync-eventos").size(), 2u) << "restarted five seconds after it ended";
  std::string services = Logs("services");
  EXPECT_NE(services.find("SERVICE: zurtsync | STATUS: Iniciando Procesos...\r\n"), std::string::npos);
  EXPECT_NE(services.find("SERVICE: zurtsync | STATUS: Servicio Arrancado\r\n"), std::string::npos);
  // While it runs the service says who it is; a clean stop says so once and takes that away.
  const fs::path record = dir.path() / "status" / "procesos" / "zurtsync.json";
  EXPECT_NE(test::ReadFile(record).find("\"pid\":" + std::to_string(service->Pid()) + ","), std::string::npos);
  StopAndCheckNoWorkerLeft(*service, {"zurtsync-http", "zurtsync-eventos"});
  EXPECT_EQ(Count(Logs("services"), "SERVICE: zurtsync | STATUS: Servicio Detenido\r\n"), 1u) << Logs("services");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(Supervisor, WorkerFailingOrMissingIsRetriedWhileTheOtherRuns) {
  Worker("zurtsync-http", kExitsThree);  // zurtsync-eventos is missing
  auto service = StartService();
  std::this_thread::sleep_for(11500ms);
  std::string log = Logs("process");
  EXPECT_GE(Count(log, "PROCESS: zurtsync-http | STATUS: Detenido, Esperando 5 segundos para iniciar... | MSG: exit status 3\r\n"), 2u) << log;
  EXPECT_GE(Count(log, "PROCESS: zurtsync-eventos | STATUS: Falla al iniciar... Esperando 5 segundos | MSG: "), 1u) << log;
  StopAndCheckNoWorkerLeft(*service, {"zurtsync-http"});
}

TEST_F(Supervisor, StopEndsWorkersThatIgnoreTheTerminationRequest) {
  Worker("zurtsync-http", kIgnoresTerm);
  Worker("zurtsync-eventos", kRunsForever);
  auto service = StartService();
  std::this_thread::sleep_for(6500ms);
  ASSERT_EQ(Pids("zurtsync-http").size(), 1u);
  ASSERT_EQ(Pids("zurtsync-eventos").size(), 1u);
  StopAndCheckNoWorkerLeft(*service, {"zurtsync-http", "zurtsync-eventos"});
}

TEST_F(Supervisor, UnknownVerbIsAnErrorLogLine) {
  ProcessSpec spec{(dir.path() / "zurtsync").string(), {"frobnicate"}, {}, dir.path().string(),
                   Stdio::Null, Stdio::Null, Stdio::Null};
  auto child = StartProcess(spec);
  ASSERT_TRUE(child.ok());
  auto code = (*child)->Wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  std::string log = Logs("error");
  EXPECT_EQ(Count(log, "ERROR: Failed to frobnicate ZURT Sync: Unknown action frobnicate\r\n"), 1u) << log;
}

// The command line of the service program: what it prints on each stream,
// its exit status, and whether it left a logs folder where it was run.
struct Outcome {
  int code = -1;
  std::string out, err;
  bool madeLogs = false;
};

Outcome RunZurtsync(const std::vector<std::string>& args) {
  test::TempDir cwd{"zt-cli"};
  Outcome o;
  auto child = StartProcess({(test::BinDir() / "zurtsync").string(), args, {}, cwd.path().string(),
                             Stdio::Null, Stdio::Pipe, Stdio::Pipe});
  if (!child.ok()) return o;
  auto drain = [](PipeEnd* p) {
    std::string text;
    char buf[4096];
    for (auto n = p->Read(buf, sizeof buf); n.ok() && *n > 0; n = p->Read(buf, sizeof buf)) text.append(buf, *n);
    return text;
  };
  o.out = drain((*child)->Stdout());  // both stay far below a pipe's buffer
  o.err = drain((*child)->Stderr());
  auto code = (*child)->Wait();
  if (code.ok()) o.code = *code;
  o.madeLogs = fs::exists(cwd.path() / "logs");
  return o;
}

TEST(CommandLine, HelpListsEveryVerbOnALineOfItsOwn) {
  for (const char* word : {"help", "--help", "-h"}) {
    Outcome o = RunZurtsync({word});
    EXPECT_EQ(o.code, 0) << word;
    EXPECT_EQ(o.err, "") << word;
    EXPECT_FALSE(o.madeLogs) << word << " is no reason to create ./logs";
    for (const char* verb : {"install", "uninstall", "start", "stop", "restart", "version"})
      EXPECT_NE(o.out.find("\n  " + std::string(verb) + " "), std::string::npos) << word << ": " << verb << "\n" << o.out;
  }
}

TEST(CommandLine, VersionPrintsTheVersionLikeTheWorkers) {
  for (const char* word : {"version", "--version"}) {
    Outcome o = RunZurtsync({word});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "3.0.2\n") << word;
    EXPECT_FALSE(o.madeLogs);
  }
}

TEST(CommandLine, UnknownVerbKeepsItsErrorAndListsTheVerbsOnStderr) {
  Outcome o = RunZurtsync({"--frobnicate", "extra"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("ERROR: Failed to --frobnicate ZURT Sync: Unknown action --frobnicate"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("\n  restart "), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("restart"), std::string::npos) << "the list goes to stderr only";
}

TEST(SystemdLayer, InstallAndUninstallWriteTheUnitAndCallSystemctl) {
  test::TempDir dir{"zt-systemd"};
  fs::path units = dir.path() / "units";
  fs::create_directory(units);
  fs::path calls = dir.path() / "calls";
  fs::path systemctl = dir.path() / "systemctl";
  test::WriteFile(systemctl, "#!/bin/sh\necho \"$@\" >> " + calls.string() + "\n");
  fs::permissions(systemctl, fs::perms::owner_all);
  SystemdOptions opt{units.string(), systemctl.string(), "/opt/zurt/zurtsync"};

  ASSERT_TRUE(ControlSystemdService(kServiceConfig, "install", opt).ok());
  std::string unit = test::ReadFile(units / "ZURTSYNC.service");
  EXPECT_NE(unit.find("Description=Servidor ZURT SYNC\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=/opt/zurt/zurtsync\n"), std::string::npos);
  EXPECT_NE(unit.find("WorkingDirectory=/opt/zurt\n"), std::string::npos);
  EXPECT_EQ(test::ReadFile(calls), "daemon-reload\nenable ZURTSYNC.service\n");

  Error again = ControlSystemdService(kServiceConfig, "install", opt);
  EXPECT_FALSE(again.ok()) << "a second install must not overwrite silently";

  ASSERT_TRUE(ControlSystemdService(kServiceConfig, "restart", opt).ok());
  ASSERT_TRUE(ControlSystemdService(kServiceConfig, "uninstall", opt).ok());
  EXPECT_FALSE(fs::exists(units / "ZURTSYNC.service"));
  EXPECT_EQ(test::ReadFile(calls),
            "daemon-reload\nenable ZURTSYNC.service\nrestart ZURTSYNC.service\n"
            "disable ZURTSYNC.service\ndaemon-reload\n");

  Error bad = ControlSystemdService(kServiceConfig, "frobnicate", opt);
  EXPECT_EQ(bad.message(), "Failed to frobnicate ZURT Sync: Unknown action frobnicate");
}

// Without systemd (no systemctl) or with enable refused, install takes back
// the unit it wrote, and a later install is not blocked by a leftover.
TEST(SystemdLayer, FailedInstallRemovesTheUnitItWrote) {
  test::TempDir dir{"zt-systemd"};
  fs::path refuses = dir.path() / "systemctl";
  test::WriteFile(refuses, "#!/bin/sh\n[ \"$1\" = enable ] && exit 1\nexit 0\n");
  fs::permissions(refuses, fs::perms::owner_all);
  for (std::string systemctl : {(dir.path() / "no-such-systemctl").string(), refuses.string()}) {
    SystemdOptions opt{dir.path().string(), systemctl, "/opt/zurt/zurtsync"};
    Error err = ControlSystemdService(kServiceConfig, "install", opt);
    EXPECT_FALSE(err.ok()) << systemctl;
    EXPECT_EQ(err.message().rfind("Failed to install ZURT Sync: ", 0), 0u) << err.message();
    EXPECT_FALSE(fs::exists(dir.path() / "ZURTSYNC.service")) << systemctl << ": " << err.message();
  }
}

TEST(SystemdLayer, FailingSystemctlIsReportedWithTheVerb) {
  test::TempDir dir{"zt-systemd"};
  fs::path systemctl = dir.path() / "systemctl";
  test::WriteFile(systemctl, "#!/bin/sh\nexit 5\n");
  fs::permissions(systemctl, fs::perms::owner_all);
  Error err = ControlSystemdService(kServiceConfig, "start", {dir.path().string(), systemctl.string(), "/x/zurtsync"});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("Failed to start ZURT Sync: ", 0), 0u) << err.message();
}

}  // namespace
}  // namespace zurt
