// The service program supervising stand-in workers: real child processes in
// a temp copy of the bin folder, real log files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "platform/service_systemd.h"
#include "supervisor/commands.h"
#include "support/run_program.h"
#include "supervisor/program.h"
#include "support/test_env.h"
#include "support/wait_for.h"

namespace zurt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-in worker bodies (sh scripts). Each records its pid so the test can
// check that nothing outlives the service.
const char* kRunsForever = "echo $$ >> \"$0.pids\"; exec sleep 1000\n";
// The shell stays as the recorded process and ignores SIGTERM, so it takes SIGKILL, which cannot
// be trapped, to end it. The sleeps are short so that one left behind by a killed shell is soon
// gone.
const char* kIgnoresTerm = "echo $$ >> \"$0.pids\"; trap '' TERM; while :; do sleep 0.2; done\n";
// Every start appends a line before exiting, so the number of recorded pids is the number of
// starts.
const char* kExitsZero = "echo $$ >> \"$0.pids\"; exit 0\n";
const char* kExitsThree = "echo $$ >> \"$0.pids\"; exit 3\n";

class Supervisor : public ::testing::Test {
 protected:
  test::TempDir dir{"zt-sup"};
  test::TempDir elsewhere{"zt-sup-cwd"};  // where the service is started from

  void SetUp() override { fs::copy_file(test::BinDir() / "zurtsync", dir.path() / "zurtsync"); }

  // The name must be the one the service looks for next to itself. A script without execute
  // permission could not be started, and that would look like a missing worker.
  void Worker(const std::string& name, const char* body) {
    fs::path p = dir.path() / name;
    test::WriteFile(p, std::string("#!/bin/sh\n") + body);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // Starts the service program from another working directory: it must move
  // to its own folder by itself and log there from its first line on.
  std::unique_ptr<ChildProcess> StartService() {
    ProcessSpec spec{
        (dir.path() / "zurtsync").string(), {}, {}, elsewhere.path().string(), Stdio::Null, Stdio::Null, Stdio::Null};
    auto child = StartProcess(spec);
    EXPECT_TRUE(child.ok()) << child.error().message();
    return std::move(*child);
  }

  // Joins every file of one kind, so a test that runs past midnight still finds its lines when the
  // date in the name changes. Directory order is unspecified, so callers should search or count
  // lines and not rely on their order across files. Before the service has made its folder the
  // result is empty.
  std::string Logs(const std::string& kind) {
    std::string all;
    if (!fs::exists(dir.path() / "logs")) return all;
    for (auto& e : fs::directory_iterator(dir.path() / "logs"))
      if (e.path().string().ends_with("." + kind + ".log")) all += test::ReadFile(e.path());
    return all;
  }

  // Lists one pid per start, oldest first, including those of workers that have already ended.
  std::vector<int> Pids(const std::string& worker) {
    std::vector<int> pids;
    std::istringstream in(test::ReadFile(dir.path() / (worker + ".pids")));
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

  // Signal 0 delivers nothing and only checks that the pid exists. A process that has ended but is
  // not yet reaped still counts as alive, which is why the stop check polls.
  static bool Alive(int pid) { return ::kill(pid, 0) == 0; }

  // Moves on by one character after a match, so overlapping matches would count separately. The
  // log lines searched for here cannot overlap themselves.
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
    // Goes through every recorded pid, restarts included, and gives each up to 50 waits of 100 ms,
    // 5 s in all, to disappear.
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
  EXPECT_NE(
      log.find("PROCESS: zurtsync-eventos | STATUS: Falla al matar proceso | MSG: os: process already finished\r\n"),
      std::string::npos)
      << log;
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
  EXPECT_GE(
      Count(log,
            "PROCESS: zurtsync-http | STATUS: Detenido, Esperando 5 segundos para iniciar... | MSG: exit status 3\r\n"),
      2u)
      << log;
  EXPECT_GE(Count(log, "PROCESS: zurtsync-eventos | STATUS: Falla al iniciar... Esperando 5 segundos | MSG: "), 1u)
      << log;
  StopAndCheckNoWorkerLeft(*service, {"zurtsync-http"});
}

// The real HTTP worker without a configuration (then with a malformed one):
// the service's line for its end says why, in one line, and the error log
// has the reason once per start.
TEST_F(Supervisor, WorkerEndingForItsConfigurationSaysWhyInTheProcessLog) {
  fs::copy_file(test::BinDir() / "zurtsync-http", dir.path() / "zurtsync-http");
  Worker("zurtsync-eventos", kRunsForever);
  auto service = StartService();
  const std::string stopped =
      "PROCESS: zurtsync-http | STATUS: Detenido, Esperando 5 segundos para iniciar... | MSG: exit status 1: ";
  const std::string missing =
      stopped + "no se encontro el archivo de configuracion config en " + dir.path().string() +
      " (extensiones: json, toml, yaml, yml, properties, props, prop, hcl, dotenv, env, ini)\r\n";
  ASSERT_TRUE(test::WaitFor([&] { return Logs("process").find(missing) != std::string::npos; }, 20s))
      << Logs("process");

  test::WriteFile(dir.path() / "config.json", "{\n  \"portsrv\": \"8080\",\n  \"mysql\": {\"host\" \"x\"}\n}\n");
  const std::string malformed =
      stopped + dir.path().string() + "/config.json: formato json no valido: linea 3, columna 22: ";
  ASSERT_TRUE(test::WaitFor([&] { return Logs("process").find(malformed) != std::string::npos; }, 20s))
      << Logs("process");
  StopAndCheckNoWorkerLeft(*service, {"zurtsync-eventos"});
  const std::string log = Logs("process");
  const size_t starts = Count(log, "PROCESS: zurtsync-http | STATUS: Iniciado |");
  EXPECT_EQ(Count(Logs("error"), "formato json no valido"), Count(log, malformed)) << Logs("error");
  EXPECT_EQ(Count(Logs("error"), "no se encontro el archivo de configuracion"), Count(log, missing));
  // Every start but one the stop may have cut short ended with its reason.
  EXPECT_GE(Count(log, missing) + Count(log, malformed) + 1, starts) << log;
}

TEST_F(Supervisor, StopEndsWorkersThatIgnoreTheTerminationRequest) {
  Worker("zurtsync-http", kIgnoresTerm);
  Worker("zurtsync-eventos", kRunsForever);
  auto service = StartService();
  // Long enough for the second worker, which starts at about 5 s. Stopping earlier would leave its
  // pid list empty and the survival check with nothing to look at.
  std::this_thread::sleep_for(6500ms);
  ASSERT_EQ(Pids("zurtsync-http").size(), 1u);
  ASSERT_EQ(Pids("zurtsync-eventos").size(), 1u);
  // The first worker does not react to SIGTERM, so this passes only if the service goes on to a
  // forced kill and still exits with 0 itself.
  StopAndCheckNoWorkerLeft(*service, {"zurtsync-http", "zurtsync-eventos"});
}

TEST_F(Supervisor, UnknownVerbIsAnErrorLogLine) {
  ProcessSpec spec{(dir.path() / "zurtsync").string(),
                   {"frobnicate"},
                   {},
                   dir.path().string(),
                   Stdio::Null,
                   Stdio::Null,
                   Stdio::Null};
  auto child = StartProcess(spec);
  ASSERT_TRUE(child.ok());
  auto code = (*child)->Wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  std::string log = Logs("error");
  EXPECT_EQ(Count(log, "ERROR: Failed to frobnicate ZURT Sync: Unknown action frobnicate\r\n"), 1u) << log;
}

// The command line of the programs, as an operator meets it: a copy of the
// program in a folder of its own, run from another folder, with a stand-in
// systemctl first on the PATH that records every call (and fails, so that
// nothing past it could pass for done).
class CommandLine : public ::testing::Test {
 protected:
  test::TempDir programDir{"zt-cli-bin"};
  test::TempDir cwd{"zt-cli-cwd"};
  test::TempDir stubs{"zt-cli-stubs"};

  void SetUp() override {
    for (const char* program : {"zurtsync", "zurtsync-http", "zurtsync-eventos"})
      fs::copy_file(test::BinDir() / program, programDir.path() / program);
    test::WriteFile(stubs.path() / "systemctl", "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\nexit 5\n");
    fs::permissions(stubs.path() / "systemctl", fs::perms::owner_all);
  }

  test::Outcome Run(const std::string& program, const std::vector<std::string>& args) {
    const char* path = std::getenv("PATH");
    ProcessSpec spec{(programDir.path() / program).string(),
                     args,
                     {{"PATH", stubs.path().string() + ":" + (path ? path : "/usr/bin:/bin")}},
                     cwd.path().string()};
    return test::RunProgram(spec, 60s);
  }
  test::Outcome Run(const std::vector<std::string>& args) { return Run("zurtsync", args); }

  std::string SystemctlCalls() const { return test::ReadFile(stubs.path() / "systemctl.calls"); }
  // What a run left behind: folders it made beside the program or where it was run.
  std::vector<std::string> Made() const {
    std::vector<std::string> made;
    for (const fs::path& dir : {programDir.path(), cwd.path()})
      for (const char* sub : {"logs", "status"})
        if (fs::exists(dir / sub)) made.push_back((dir / sub).string());
    return made;
  }
};

TEST_F(CommandLine, HelpOfEveryVerbPrintsItsUsageAndRunsNothing) {
  for (const Command& c : Commands()) {
    for (const char* help : {"--help", "-h"}) {
      // Help wins wherever it stands, before any check of the other words.
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{c.verb, help},
            std::vector<std::string>{c.verb, "uno", "dos", "tres", "cuatro", help}}) {
        test::Outcome o = Run(args);
        const std::string what = std::string(c.verb) + " " + help;
        EXPECT_EQ(o.code, 0) << what << "\n" << o.err;
        EXPECT_EQ(o.out, VerbUsage(c)) << what;
        EXPECT_EQ(o.err, "") << what;
      }
    }
  }
  EXPECT_EQ(SystemctlCalls(), "") << "a help ran a service verb";
  EXPECT_EQ(Made(), std::vector<std::string>{}) << "a help did something";

  // The list names every verb, each with its usage.
  for (const char* word : {"help", "--help", "-h"}) {
    test::Outcome o = Run({word});
    EXPECT_EQ(o.code, 0) << word;
    EXPECT_EQ(o.err, "") << word;
    for (const Command& c : Commands())
      EXPECT_NE(o.out.find("\n  " + std::string(c.usage) + " "), std::string::npos) << word << ": " << c.verb << "\n"
                                                                                    << o.out;
  }
  test::Outcome one = Run({"help", "seed"});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out.rfind("Uso: zurtsync seed NOMBRE [--tables t1,t2]", 0), 0u) << one.out;

  // The workers: help, and options refused; neither starts them.
  for (const char* worker : {"zurtsync-http", "zurtsync-eventos"}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"version", "--help"}}) {
      test::Outcome o = Run(worker, args);
      EXPECT_EQ(o.code, 0) << worker << " " << args[0];
      EXPECT_EQ(o.out.rfind(std::string("Uso: ") + worker + " [version]\n", 0), 0u) << worker << ": " << o.out;
    }
    EXPECT_EQ(Run(worker, {"version"}).out, "3.0.2\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--port"}, {"-V"}, {"version", "--ya"}}) {
      test::Outcome o = Run(worker, args);
      EXPECT_EQ(o.code, 2) << worker << " " << args.back();
      EXPECT_EQ(o.err, std::string(worker) + ": opcion desconocida " + args.back() + "\n" + Run(worker, {"-h"}).out);
    }
  }
  EXPECT_EQ(Made(), std::vector<std::string>{}) << "a worker started";
}

TEST_F(CommandLine, UnknownOptionsAndWrongWordsAreRefusedBeforeAnything) {
  for (const Command& c : Commands()) {
    test::Outcome o = Run({c.verb, "--frobnicate"});
    EXPECT_EQ(o.code, 2) << c.verb;
    EXPECT_EQ(o.out, "") << c.verb;
    EXPECT_EQ(o.err, "zurtsync " + std::string(c.verb) + ": opcion desconocida --frobnicate\n" + VerbUsage(c))
        << c.verb;
  }
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  for (const Case& c :
       std::vector<Case>{{{"status", "--json=si"}, "--json no lleva valor"},
                         {{"seed", "matriz", "--tables"}, "falta el valor de --tables"},
                         {{"seed"}, "faltan argumentos"},
                         {{"verify", "matriz", "otra"}, "sobra el argumento otra"},
                         {{"park", "matriz", "local", "5", "6", "--reason", "x"}, "sobra el argumento 6"},
                         {{"requeue", "matriz"}, "faltan argumentos"},
                         {{"parked", "a", "b"}, "sobra el argumento b"},
                         {{"check", "todo"}, "sobra el argumento todo"}}) {
    test::Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.args[0];
    EXPECT_EQ(o.err.rfind("zurtsync " + c.args[0] + ": " + c.reason + "\nUso: zurtsync " + c.args[0], 0), 0u) << o.err;
  }
  // An option where the verb goes: refused in Spanish, with no source position.
  test::Outcome v = Run({"-V"});
  EXPECT_EQ(v.code, 2);
  EXPECT_EQ(v.err.rfind("zurtsync: opcion desconocida -V\nUso: zurtsync [verbo]\n", 0), 0u) << v.err;
  EXPECT_EQ(v.out, "");
  EXPECT_EQ(SystemctlCalls(), "");
  EXPECT_EQ(Made(), std::vector<std::string>{});
}

TEST_F(CommandLine, VersionPrintsTheVersionLikeTheWorkers) {
  for (const char* word : {"version", "--version"}) {
    test::Outcome o = Run({word});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "3.0.2\n") << word;
  }
  EXPECT_EQ(Made(), std::vector<std::string>{});
}

// A control verb run from another folder calls systemctl and logs its
// failure beside the program, never where it was run.
TEST_F(CommandLine, ControlVerbsLogBesideTheProgram) {
  test::Outcome o = Run({"start"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(SystemctlCalls(), "start ZURTSYNC.service\n");
  EXPECT_FALSE(fs::exists(cwd.path() / "logs"));
  std::string log;
  for (auto& e : fs::directory_iterator(programDir.path() / "logs"))
    if (e.path().string().ends_with(".error.log")) log += test::ReadFile(e.path());
  EXPECT_NE(log.find("ERROR: Failed to start ZURT Sync: "), std::string::npos) << log;

  // An unknown word keeps the wrapper's error and lists the verbs on stderr.
  test::Outcome unknown = Run({"frobnicate", "extra"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.out.find("ERROR: Failed to frobnicate ZURT Sync: Unknown action frobnicate"), std::string::npos)
      << unknown.out;
  EXPECT_NE(unknown.err.find("\n  restart "), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.out.find("restart"), std::string::npos) << "the list goes to stderr only";
  EXPECT_FALSE(fs::exists(cwd.path() / "logs"));
}

// The manual page documents every verb of the table with its options, and
// nothing else: a verb added, renamed or given an option without the page
// following fails here.
TEST(ManualPage, DocumentsEveryVerbOfTheTableWithItsOptions) {
  const std::string page = test::ReadFile(test::SourceDir() / "packaging" / "debian" / "zurtsync.8");
  ASSERT_FALSE(page.empty());
  const size_t verbs = page.find("\n.SH VERBS\n");
  ASSERT_NE(verbs, std::string::npos);
  const size_t end = page.find("\n.SH ", verbs + 1);
  // Each entry is ".TP" and a tag line: one or more usages separated by commas.
  std::map<std::string, std::set<std::string>> documented;  // verb -> its options
  std::istringstream in(page.substr(verbs, end - verbs));
  bool tag = false;
  for (std::string line; std::getline(in, line);) {
    if (line == ".TP") {
      tag = true;
      continue;
    }
    if (!tag) continue;
    tag = false;
    // Plain text of the tag: troff requests, fonts, quotes and escapes out.
    std::string text = line.substr(line.find(' ') + 1);
    for (const char* escape : {"\\fB", "\\fR", "\\fI", "\\fP", "\""}) {
      for (size_t at = text.find(escape); at != std::string::npos; at = text.find(escape))
        text.erase(at, std::strlen(escape));
    }
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-")) text.erase(at, 1);
    std::vector<std::string> usages;
    for (size_t from = 0;;) {
      const size_t comma = text.find(", ", from);
      usages.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
    for (const std::string& usage : usages) {
      std::istringstream words(usage);
      std::string verb, word;
      words >> verb;
      std::set<std::string>& options = documented[verb];
      while (words >> word) {
        const size_t dashes = word.find("--");
        if (dashes == std::string::npos) continue;
        std::string option = word.substr(dashes);
        option = option.substr(0, option.find_first_of(" ]|="));
        options.insert(option);
      }
    }
  }
  std::map<std::string, std::set<std::string>> table;
  for (const Command& c : Commands()) {
    std::set<std::string>& options = table[c.verb];
    for (const CommandOption& o : c.options) options.insert(o.name);
  }
  EXPECT_EQ(documented, table);
}

// A script that writes down its arguments takes the place of systemctl, so the test needs no
// systemd and changes nothing on the machine. The file it appends to gathers the calls of all
// verbs, in order.
TEST(SystemdLayer, InstallAndUninstallWriteTheUnitAndCallSystemctl) {
  test::TempDir dir{"zt-systemd"};
  fs::path units = dir.path() / "units";
  fs::create_directory(units);
  fs::path calls = dir.path() / "calls";
  fs::path systemctl = dir.path() / "systemctl";
  test::WriteFile(systemctl, "#!/bin/sh\necho \"$@\" >> " + calls.string() + "\n");
  fs::permissions(systemctl, fs::perms::owner_all);
  // Unit folder, systemctl program and service executable. The executable need not exist, since
  // its path is only written into the unit, and its parent folder becomes WorkingDirectory:
  // /opt/zurt/zurtsync gives /opt/zurt.
  SystemdOptions opt{units.string(), systemctl.string(), "/opt/zurt/zurtsync"};

  ASSERT_TRUE(ControlSystemdService(kServiceConfig, "install", opt).ok());
  std::string unit = test::ReadFile(units / "ZURTSYNC.service");
  EXPECT_NE(unit.find("Description=Servidor ZURT SYNC\n"), std::string::npos);
  EXPECT_NE(unit.find("ExecStart=/opt/zurt/zurtsync\n"), std::string::npos);
  EXPECT_NE(unit.find("WorkingDirectory=/opt/zurt\n"), std::string::npos);
  // The reload comes first so that systemd knows the new unit by the time it is enabled.
  EXPECT_EQ(test::ReadFile(calls), "daemon-reload\nenable ZURTSYNC.service\n");

  // The unit file from the first install is still there, which makes this one fail. It must not
  // call systemctl either: the full list checked below has a single enable.
  Error again = ControlSystemdService(kServiceConfig, "install", opt);
  EXPECT_FALSE(again.ok()) << "a second install must not overwrite silently";

  ASSERT_TRUE(ControlSystemdService(kServiceConfig, "restart", opt).ok());
  ASSERT_TRUE(ControlSystemdService(kServiceConfig, "uninstall", opt).ok());
  EXPECT_FALSE(fs::exists(units / "ZURTSYNC.service"));
  // The earlier calls are still in the file, so the last three lines belong to restart and
  // uninstall. Uninstall disables the unit and then reloads, so that systemd forgets it.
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
  // Succeeds for daemon-reload and fails only for enable, so the install breaks after the unit has
  // been written.
  test::WriteFile(refuses, "#!/bin/sh\n[ \"$1\" = enable ] && exit 1\nexit 0\n");
  fs::permissions(refuses, fs::perms::owner_all);
  // Both rounds install into the same folder. A unit left by the first would make the second fail
  // for the wrong reason, so its absence is checked after each.
  for (std::string systemctl : {(dir.path() / "no-such-systemctl").string(), refuses.string()}) {
    SystemdOptions opt{dir.path().string(), systemctl, "/opt/zurt/zurtsync"};
    Error err = ControlSystemdService(kServiceConfig, "install", opt);
    EXPECT_FALSE(err.ok()) << systemctl;
    EXPECT_EQ(err.message().rfind("Failed to install ZURT Sync: ", 0), 0u) << err.message();
    EXPECT_FALSE(fs::exists(dir.path() / "ZURTSYNC.service")) << systemctl << ": " << err.message();
  }
}

// This systemctl exits with 5 whatever it is asked, and no unit is installed. The failure must
// come back as an error naming the verb, not be taken for a successful start.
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
