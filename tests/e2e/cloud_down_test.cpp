// A branch whose cloud is down at boot: both workers start their location
// from the schema copies of an earlier start, the ERP's events are queued
// and applied, and they reach the cloud once it is back.
#include <gtest/gtest.h>

#include <httplib.h>

#include "e2e/harness.h"
#include "events/events.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
namespace fs = std::filesystem;

const std::string kEvent =
    "<event dev=\"CAJA1\" usr=\"5\" time=\"20240307140509\" loc=\"1\" ref=\"sin-nube\" type=\"ALTACLI\" src=\"erp\" "
    "version=\"2\"><action cmd=\"write\" tbl=\"clientes\"><dbf fld=\"NUMCLI\" val=\"77\"></dbf><keys numcli=\"77\">"
    "</keys><flds nombre=\"Sin nube\"></flds></action></event>";

TEST(CloudDown, ALocationThatStartedOnceStartsWithoutTheCloudQueuesAndSendsOnceItIsBack) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz"});
  const int port = test::FreePort();
  b.WriteConfig(std::to_string(port));
  httplib::Client api("127.0.0.1", port);
  auto serving = [&] { return static_cast<bool>(api.Get("/tolvane/v1/hello")); };
  auto started = [&](size_t times) { return test::Count(b.Log("services"), "Servicio Arrancado") >= times; };

  // A first start with the cloud up leaves the copies.
  auto* http = &b.Start("zurtsync-http");
  auto* engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return serving() && started(1); }, 60s)) << http->Output() << engine->Output();
  EXPECT_TRUE(fs::exists(b.Dir() / "status" / (cia.name + ".custom.json")));
  http->Terminate();
  engine->Terminate();
  http->WaitExit(10s);
  engine->WaitExit(10s);

  // The link is down at boot.
  cloud.Stop();
  http = &b.Start("zurtsync-http");
  engine = &b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return serving() && started(2); }, 60s)) << http->Output() << engine->Output();
  const std::string copyLine = "se usa la copia guardada en ./status/" + cia.name + ".custom.json";
  EXPECT_EQ(test::Count(b.Log("services"), copyLine), 2u) << "both workers";

  auto posted = api.Post("/tolvane/v1/events", {{"X_ApiKey", "key-matriz"}}, kEvent, "application/xml");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  ASSERT_TRUE(test::WaitFor([&] { return b.Value(cia, "SELECT processed FROM eventosv2") == "1"; }, 30s))
      << engine->Output();
  EXPECT_EQ(b.Value(cia, "SELECT nombre FROM clientes WHERE numcli = '77'"), "Sin nube");
  EXPECT_EQ(b.Value(cia, "SELECT sent FROM eventosv2"), "0");

  // The cloud is back: the queued event goes out.
  cloud.Start();
  ASSERT_TRUE(test::WaitFor([&] { return b.Value(cia, "SELECT sent FROM eventosv2") == "1"; }, 40s))
      << engine->Output();
  EXPECT_EQ(test::CloudEventsFor(cloud, "key-norte"), std::vector<std::string>{kEvent});
}

}  // namespace
}  // namespace zurt
