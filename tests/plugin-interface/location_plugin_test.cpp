// Starting the plug-ins of a location, and ending them with the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>

#include "platform/process.h"
#include "plugin-interface/line_reader.h"
#include "plugin-interface/location_plugin.h"
#include "utils/log.h"
#include "plugin_fixture.h"

namespace zurt::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks how a plug-in is started, configured and reported on failure, and that a termination
// signal sent to the worker also ends its plug-in. The tests run the fake plug-in as a real
// process and judge it by what it leaves behind: the lines in calls.log, the returned error, the
// error-log files under the current directory, or its pid. The tests that write error logs switch
// to a temporary directory first.
const ConfigMYSQL kConfig{"usr", "clave", "127.0.0.1", "3306", "cia1"};

TEST(StartLocationPlugin, StartsAndConfiguresEachPluginInOrder) {
  auto dir = FakeDir();
  TempDir bin("bin");
  std::vector<std::shared_ptr<EventPlugin>> plugins;
  for (const char* name : {"b-plugin", "a-plugin"}) {  // configuration order, not name order
    // The fake plug-in logs under the file name it was started with, so copies with different
    // names can be told apart in the one calls.log they share.
    fs::copy_file(FakePluginPath(), bin.path() / name);
    auto p = StartLocationPlugin("cia1", (bin.path() / name).string(), dir->path().string(), kConfig);
    ASSERT_TRUE(p.ok()) << p.error().message();
    plugins.push_back(*p);
  }
  // The hooks run only after both plug-ins have started, so the log shows that each was configured
  // within its own StartLocationPlugin call, before the next one began.
  for (auto& p : plugins) ASSERT_TRUE(p->PreEventoMySql({"local", "FAC", "<event/>"}).ok());
  std::string d = dir->path().string();
  // Comparing the whole file also rules out extra or repeated calls, and it fixes that
  // SetConfigActivex comes before SetConfigMySQL.
  EXPECT_EQ(ReadFile(dir->path() / "calls.log"), "b-plugin SetConfigActivex " + d +
                                                     "\n"
                                                     "b-plugin SetConfigMySQL usr clave 127.0.0.1 3306 cia1\n"
                                                     "a-plugin SetConfigActivex " +
                                                     d +
                                                     "\n"
                                                     "a-plugin SetConfigMySQL usr clave 127.0.0.1 3306 cia1\n"
                                                     "b-plugin PreEventoMySql local FAC\n"
                                                     "a-plugin PreEventoMySql local FAC\n");
}

TEST(StartLocationPlugin, PathThatCannotBeUsedIsReported) {
  TempDir cwd("cwd");
  ScopedCwd in(cwd.path());  // error-log lines land here
  std::string missing = (cwd.path() / "no-existe").string();
  // A single name of 5000 characters is over the file system's limit, so the lookup itself fails.
  // That takes a different message from a path that simply does not exist.
  std::string tooLong = (cwd.path() / std::string(5000, 'x')).string();
  const std::pair<std::string, std::string> cases[] = {
      {missing, "[cia1] No se encontro el plugin configurado: " + missing + ": No such file or directory"},
      {tooLong, "[cia1] Error al buscar el plugin: " + tooLong + ": File name too long"},
  };
  for (auto& [path, message] : cases) {
    auto p = StartLocationPlugin("cia1", path, cwd.path().string(), kConfig);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().message(), message);
  }
}

TEST(StartLocationPlugin, FailedStartIsAnOrdinaryErrorOfTheAttempt) {
  TempDir cwd("cwd");
  ScopedCwd in(cwd.path());
  // The log directory has to be created after the change of directory, because the loop at the end
  // looks for it under cwd.
  EnsureLogDir();
  struct Case {
    std::string mode, message;
  };
  // The cases fail at different stages: no handshake within the limit, an exit before the
  // handshake, and a refusal after a good handshake, when the configuration is sent.
  const Case cases[] = {
      {"silent", "no completo el saludo en 300ms"},
      {"exit", "termino antes del saludo (codigo de salida 7)"},
      {"rejectconfig", "config rechazada"},
  };
  for (const Case& c : cases) {
    auto dir = FakeDir(c.mode);
    // The silent plug-in sleeps for 60 s, so it is the 300ms limit that ends the wait, and the
    // same figure appears in the expected message.
    auto p = StartLocationPlugin("cia1", FakePluginPath().string(), dir->path().string(), kConfig, 300ms);
    ASSERT_FALSE(p.ok()) << c.mode;
    EXPECT_NE(p.error().message().find(c.message), std::string::npos) << p.error().message();
    if (c.mode == "rejectconfig") {
      EXPECT_EQ(p.error().message(), c.message);  // unchanged
    }
  }
  // Each failure was also written to the error log.
  bool logged = false;
  for (auto& f : fs::directory_iterator(cwd.path() / "logs"))
    logged = logged || ReadFile(f.path()).find("config rechazada") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(PluginWatcher, TerminationSignalKillsPluginsAndEndsTheWorker) {
  // The plug-in ignores its host going away: only the watcher can end it.
  auto dir = FakeDir("stubborn");
  ProcessSpec spec;
  spec.program = HostProgramPath().string();
  spec.args = {FakePluginPath().string(), dir->path().string()};
  // The test learns the plug-in's pid and sees the host's log through this pipe.
  spec.out = Stdio::Pipe;
  auto host = StartProcess(spec);
  ASSERT_TRUE(host.ok());
  // Should the expected lines never come, end the host so the reads below
  // meet end of stream instead of waiting forever.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The wait gives false only if 20 s pass with done still unset, and then the host is killed.
    // Once done is set the thread ends without touching the host.
    if (!cv.wait_for(lock, 20s, [&] { return done; })) (void)(*host)->Kill();
  });
  auto stopWatchdog = [&] {
    {
      // Setting done under the lock keeps the watchdog from missing it between its check and its
      // sleep.
      std::lock_guard<std::mutex> lock(mu);
      done = true;
    }
    cv.notify_all();
    watchdog.join();
  };
  LineReader out((*host)->Stdout());
  int pluginPid = 0;
  bool forwarded = false;  // the plug-in's own print reached the host's log
  // The pid line and the forwarded print may arrive in either order and among other log lines, so
  // the loop goes on until it has seen both.
  while (pluginPid == 0 || !forwarded) {
    std::optional<std::string> line = out.Next();
    // The failing assertion below returns from the test, and destroying a thread that has not been
    // joined would abort the whole program.
    if (!line) stopWatchdog();
    ASSERT_TRUE(line) << "the host ended before starting its plug-in and logging its output";
    // For "plugin 1234" the text from index 7 is "1234".
    if (line->rfind("plugin ", 0) == 0) pluginPid = std::stoi(line->substr(7));
    if (line->find(" [DEBUG] plugin: " + FakePluginPath().string() + ": configurado " + dir->path().string()) !=
        std::string::npos)
      forwarded = true;
  }
  // The watchdog is finished before the signal is sent, so a late Kill cannot change the exit
  // status checked below.
  stopWatchdog();
  ASSERT_TRUE((*host)->Terminate().ok());
  // 128 + 15 = 143 is the usual status for an end by SIGTERM, which is signal 15.
  EXPECT_EQ((*host)->Wait().value(), 128 + 15);
  // Left alone, the stubborn plug-in would run for another 60 s, while ProcessGone waits 5 s at
  // most, so an end seen here was forced.
  EXPECT_TRUE(ProcessGone(pluginPid));
}

}  // namespace
}  // namespace zurt::test
