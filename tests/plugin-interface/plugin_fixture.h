// Shared helpers of the plug-in tests: where the test programs are, and a
// DBF directory prepared for the fake plug-in.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>

#include "plugin-interface/plugin_host.h"
#include "support/test_env.h"

namespace zurt::test {

inline std::filesystem::path FakePluginPath() {
  return std::filesystem::path(ZURT_PLUGIN_TEST_PROGRAMS) / "fake_plugin";
}
inline std::filesystem::path HostProgramPath() {
  return std::filesystem::path(ZURT_PLUGIN_TEST_PROGRAMS) / "plugin_host_program";
}

// A DBF directory whose "modo" file tells the fake plug-in how to behave.
inline std::unique_ptr<TempDir> FakeDir(const std::string& mode = "") {
  auto dir = std::make_unique<TempDir>("plug");
  if (!mode.empty()) WriteFile(dir->path() / "modo", mode);
  return dir;
}

// A connected host of the fake plug-in; fails the test if it does not connect.
inline std::shared_ptr<PluginHost> ConnectFake(const TempDir& dir) {
  auto host = std::make_shared<PluginHost>(PluginCommand{FakePluginPath().string(), {dir.path().string()}});
  Error e = host->Connect();
  EXPECT_TRUE(e.ok()) << e.message();
  return host;
}

// Whether the process `pid` has ended, waiting up to 5 s. A zombie counts as
// ended: whoever adopted it may be slow to reap it.
inline bool ProcessGone(int pid) {
  auto stat = std::filesystem::path("/proc") / std::to_string(pid) / "stat";
  for (int i = 0; i < 100; ++i) {
    std::string text = ReadFile(stat);
    size_t paren = text.rfind(')');
    if (text.empty() || (paren != std::string::npos && text.compare(paren, 3, ") Z") == 0)) return pid > 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace zurt::test
