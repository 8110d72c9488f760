// The main job end to end: scripts/demo --once builds nothing (it reuses this
// build), starts its own MariaDB, the reference cloud and two supervised
// branches, posts its story and exits 0 only when both mirrors, both ERP
// journals and the cloud agree. Its report is checked here too.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "platform/process.h"
#include "support/test_env.h"

namespace zurt {
namespace {

std::string ReadAll(PipeEnd* out) {
  std::string text;
  char buf[4096];
  for (;;) {
    auto n = out->Read(buf, sizeof(buf));
    if (!n.ok() || *n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

TEST(Demo, TwoBranchesSynchroniseTheStory) {
  ProcessSpec spec;
  spec.program = "/bin/bash";
  spec.args = {(test::SourceDir() / "scripts" / "demo").string(), "--once"};
  spec.extraEnv = {{"ZURT_BUILD_DIR", test::BinDir().parent_path().string()}, {"ZURT_DEMO_SKIP_BUILD", "1"}};
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Inherit;
  auto child = StartProcess(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  std::string report = ReadAll((*child)->Stdout());
  auto code = (*child)->Wait();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << report;
  EXPECT_NE(report.find("In sync: the hub's balance (1000.00) and global stock (75.000) reached branch B."),
            std::string::npos) << report;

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
}

}  // namespace
}  // namespace zurt
