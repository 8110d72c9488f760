// Which server settings keep every commit through a power cut, and what the
// warning names: each setting that is not 1, sync_binlog only while the
// binary log is on.
#include <gtest/gtest.h>

#include "store/server_durability.h"

namespace zurt {
namespace {

TEST(ServerDurability, OnlyOneAtEachCommitIsDurableAndTheWarningNamesWhatIsNot) {
  struct Case {
    ServerDurability server;
    bool durable;
    std::vector<std::string> named, notNamed;
  };
  const std::vector<Case> cases = {
      {{"1", false, "0"}, true, {}, {}},
      {{"1", true, "1"}, true, {}, {}},
      {{"2", false, "0"}, false, {"innodb_flush_log_at_trx_commit=2 (debe ser 1)"}, {"sync_binlog"}},
      {{"0", false, "1"}, false, {"innodb_flush_log_at_trx_commit=0"}, {"sync_binlog"}},
      {{"1", true, "0"}, false, {"sync_binlog=0 con el registro binario activo"}, {"innodb_flush"}},
      {{"2", true, "100"}, false, {"innodb_flush_log_at_trx_commit=2", "sync_binlog=100"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.FlushLogAtTrxCommit + " " + std::to_string(c.server.BinaryLog) + " " + c.server.SyncBinlog);
    EXPECT_EQ(c.server.Durable(), c.durable);
    const std::string warning = c.server.Warning();
    EXPECT_EQ(warning.empty(), c.durable) << warning;
    if (!c.durable) {
      EXPECT_EQ(warning.rfind("El servidor MySQL no es durable: ", 0), 0u) << warning;
    }
    for (const std::string& n : c.named) EXPECT_NE(warning.find(n), std::string::npos) << warning;
    for (const std::string& n : c.notNamed) EXPECT_EQ(warning.find(n), std::string::npos) << warning;
  }
}

}  // namespace
}  // namespace zurt
