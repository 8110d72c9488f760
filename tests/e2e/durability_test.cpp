// A MySQL server that may lose commits in a power cut: with
// innodb_flush_log_at_trx_commit at 2 on a MariaDB of the test's own, each
// worker's start writes the warning to the services log, `zurtsync status`
// shows it and the metrics say zurtsync_mysql_durable 0; back at 1, a start
// warns no more and the metric says 1.
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/harness.h"
#include "support/private_mariadb.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;

constexpr const char* kWarning = "El servidor MySQL no es durable: innodb_flush_log_at_trx_commit=2 (debe ser 1)";

TEST(Durability, AServerAtFlushTwoIsWarnedOfAtEveryStartInStatusAndInTheMetrics) {
  test::PrivateMariaDB mariadb;
  ASSERT_FALSE(HasFailure());
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b(mariadb.Server());
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  const int port = test::FreePort();
  b.WriteConfig(std::to_string(port));
  auto setFlush = [&](int value) {
    ASSERT_TRUE(b.Db(cia).Exec("SET GLOBAL innodb_flush_log_at_trx_commit = " + std::to_string(value)).ok());
  };
  setFlush(2);

  b.StartHttp(port);
  ASSERT_FALSE(HasFailure());
  httplib::Client api("127.0.0.1", port);
  auto* engine = &b.StartEngine();
  ASSERT_FALSE(HasFailure());
  const std::string services = b.Log("services");
  EXPECT_EQ(test::Count(services, kWarning), 2u) << services;  // one line per worker
  EXPECT_NE(services.find(std::string("SERVICE: zurtsync-http | STATUS: ") + kWarning), std::string::npos) << services;

  const test::Operator zurtsync(b);
  EXPECT_NE(zurtsync({"status"}).out.find(std::string("ADVERTENCIA: ") + kWarning), std::string::npos);
  auto shown = nlohmann::json::parse(zurtsync({"status", "--json"}).out, nullptr, false);
  ASSERT_TRUE(shown.is_array() && shown.size() == 1) << shown.dump();
  EXPECT_EQ(shown[0]["mysql_durable"], false);
  auto metric = [&] {
    auto r = api.Get("/tolvane/v1/metrics");
    return r ? r->body : "";
  };
  EXPECT_NE(metric().find("\nzurtsync_mysql_durable 0\n"), std::string::npos) << metric();

  // Durable again: the metric follows at once, a start warns no more.
  setFlush(1);
  EXPECT_NE(metric().find("\nzurtsync_mysql_durable 1\n"), std::string::npos) << metric();
  engine->Terminate();
  ASSERT_TRUE(engine->WaitExit(10s));
  engine = &b.StartEngine();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(test::Count(b.Log("services"), kWarning), 2u);
  EXPECT_EQ(zurtsync({"status"}).out.find("ADVERTENCIA"), std::string::npos);
}

}  // namespace
}  // namespace zurt
