// The daily log files held open between lines: each line still lands in
// the file its path names today, however others move, delete or share it.
#include "utils/log_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_env.h"
#include "utils/clock.h"
#include "utils/log.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedCwd;
using test::TempDir;

constexpr char kChildVar[] = "ZURT_LOG_FILES_CHILD";
constexpr int kChildLines = 300;

struct LogFiles : ::testing::Test {
  TempDir dir{"zt-logfiles"};
  std::optional<ScopedCwd> cwd;
  void SetUp() override {
    fs::create_directory(dir.path() / "logs");
    cwd.emplace(dir.path());
  }
  fs::path Services() const { return dir.path() / "logs" / (LocalDate(Clock::now()) + ".services.log"); }
  // Past the interval at which a held file is compared with its path.
  static void PastTheCheck() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Someone else moves the file the process holds; the next line (once the
// check is due) goes to a new file at the path, and what was written
// before stays where it went.
TEST_F(LogFiles, ALineAfterTheHeldFileWasRemovedOrRenamedGoesToTheFileAtThePath) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> move;
    const char* left;  // what the moved-away file holds, if it can be read
  };
  const Case cases[] = {
      {"removed", [](const fs::path& p) { fs::remove(p); }, nullptr},
      {"renamed away", [](const fs::path& p) { fs::rename(p, p.string() + ".1"); }, "antes"},
      {"replaced by another file",
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".1");
         test::WriteFile(p, "ajeno\r\n");
       },
       "antes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseLogFiles();  // each case starts from a file the writer opens afresh
    fs::remove(Services());
    fs::remove(Services().string() + ".1");
    LogService("zt", "antes");
    c.move(Services());
    PastTheCheck();
    LogService("zt", "despues");
    const auto now = Lines(ReadFile(Services()));
    ASSERT_FALSE(now.empty());
    EXPECT_NE(now.back().find("STATUS: despues"), std::string::npos);
    EXPECT_EQ(ReadFile(Services()).find("antes"), std::string::npos);
    if (c.left) {
      const auto moved = Lines(ReadFile(Services().string() + ".1"));
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_NE(moved[0].find(c.left), std::string::npos);
    }
  }
}

// Another process keeps today's file open while the clean-up deletes old
// logs: an old file held open is deleted all the same (on Windows, the
// handle's share mode allows it), and lines go on into a fresh file.
TEST_F(LogFiles, TheCleanUpDeletesAnOldFileThatAnotherWriterHoldsOpen) {
  LogService("zt", "viejo");
  auto other = AppendFile::Open(Services().string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->Write("otro proceso\r\n"));
  fs::last_write_time(Services(), fs::file_time_type::clock::now() - std::chrono::hours(73 * 24));
  DebugLogs();
  EXPECT_FALSE(fs::exists(Services()));
  other->Write("sigue\r\n");  // into the deleted file: lost, but harmless
  PastTheCheck();
  LogService("zt", "nuevo");
  const auto lines = Lines(ReadFile(Services()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("STATUS: nuevo"), std::string::npos);
}

// The child side of the next test: started with kChildVar set, it appends
// kChildLines lines to the services log of its working directory.
TEST(LogFilesChild, AppendsItsLines) {
  const char* tag = std::getenv(kChildVar);
  if (!tag) GTEST_SKIP() << "run by LogFiles.ThreeProcessesAppendToOneFileAndNoLineMixesWithAnother";
  SetLogEcho(false);
  const std::string padding(180, *tag);
  for (int i = 0; i < kChildLines; ++i) LogService(tag, std::to_string(i) + " " + padding);
}

TEST_F(LogFiles, ThreeProcessesAppendToOneFileAndNoLineMixesWithAnother) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self.ok());
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const char* tag : {"a", "b", "c"}) {
    ProcessSpec spec;
    spec.program = *self;
    spec.args = {"--gtest_filter=LogFilesChild.AppendsItsLines"};
    spec.extraEnv = {{kChildVar, tag}};
    spec.workingDir = dir.path().string();
    spec.out = Stdio::Null;
    auto child = StartProcess(spec);
    ASSERT_TRUE(child.ok()) << child.error().message();
    children.push_back(std::move(*child));
  }
  for (auto& c : children) {
    auto code = c->Wait();
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 0);
  }
  std::map<std::string, int> next;  // per writer, the number its next line must carry
  for (const std::string& line : Lines(ReadFile(Services()))) {
    const size_t at = line.find("SERVICE: ");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string tag = line.substr(at + 9, 1);
    const std::string want =
        "SERVICE: " + tag + " | STATUS: " + std::to_string(next[tag]++) + " " + std::string(180, tag[0]) + "\r";
    EXPECT_EQ(line.substr(at), want);
  }
  for (const char* tag : {"a", "b", "c"}) EXPECT_EQ(next[tag], kChildLines) << tag;
}

}  // namespace
}  // namespace zurt
