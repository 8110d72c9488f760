// The main job end to end: scripts/demo --once builds nothing (it reuses this
// build), starts its own MariaDB, the reference cloud and two supervised
// branches, posts its story and exits 0 only when both mirrors, both ERP
// journals and the cloud agree. Its report is checked here too, and that it
// leaves nothing in the temp folder. A word it does not know starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "support/run_program.h"
#include "support/test_env.h"

namespace zurt {
namespace {

// scripts/demo with `args` and its temp folder `tmp`, reusing this build.
test::Outcome RunDemo(const std::vector<std::string>& args, const std::filesystem::path& tmp) {
  ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {(test::SourceDir() / "scripts" / "demo").string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.extraEnv = {{"ZURT_BUILD_DIR", test::BinDir().parent_path().string()},
                   {"ZURT_DEMO_SKIP_BUILD", "1"},
                   {"TMPDIR", tmp.string()}};
  return test::RunProgram(spec, std::chrono::seconds(600));
}

TEST(Demo, RefusesAnUnknownArgument) {
  test::TempDir tmp("zt-demo-arg");
  test::Outcome run = RunDemo({"--frobnicate"}, tmp.path());
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("unknown argument --frobnicate"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("== Packages"), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  test::Outcome help = RunDemo({"--help"}, tmp.path());
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--once"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("== Packages"), std::string::npos) << help.out;
}

TEST(Demo, TwoBranchesSynchroniseTheStory) {
  test::TempDir tmp("zt-demo");
  test::Outcome run = RunDemo({"--once"}, tmp.path());
  const std::string& report = run.out;
  EXPECT_EQ(run.code, 0) << report << run.err;
  EXPECT_NE(report.find("In sync: the hub's balance (1000.00) and global stock (75.000) reached branch B."),
            std::string::npos)
      << report;

  // Both mirrors hold the customer with the hub's balance and the article
  // with the global stock of the three warehouses.
  const std::regex customer("123\\s+Ferreter\\S+ L\\S+pez\\s+1000\\.00");
  const std::regex article("TORN-1\\s+Tornillo 1/4 x 2\\s+75\\.000");
  auto count = [&](const std::regex& re) {
    return std::distance(std::sregex_iterator(report.begin(), report.end(), re), std::sregex_iterator());
  };
  EXPECT_EQ(count(customer), 2) << report;
  EXPECT_EQ(count(article), 2) << report;
  // Every warehouse row reached both branches.
  EXPECT_EQ(count(std::regex("TORN-1\\s+[123]\\s+(40|25|10)\\.000")), 6) << report;
  // The story crossed the ERP journals of both branches.
  EXPECT_NE(report.find("procesarEventoV2"), std::string::npos) << report;
  // --once stops the cloud right after the report: no dashboard to open.
  EXPECT_EQ(report.find("dashboard"), std::string::npos) << report;
  // Nothing of the run is left in the temp folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace zurt
