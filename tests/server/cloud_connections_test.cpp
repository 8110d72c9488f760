// The engine's connections to the cloud: kept open across the events of a
// run and across runs, replaced when the cloud has closed them, and never
// the cause of an event posted twice. Connections are counted at a
// loopback proxy in front of the scripted cloud.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "delayproxy/delay_proxy.h"
#include "server/engine_fixture.h"
#include "server/routines/routines.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::ClienteDoc;
using test::EngineLocation;
using test::kKey;

// The refs of the documents the cloud accepted, in order.
std::vector<std::string> AcceptedRefs(EngineLocation& f) {
  std::vector<std::string> refs;
  for (const std::string& xml : f.cloud.Accepted()) {
    auto ev = ParseEventXML(xml);
    refs.push_back(ev.ok() ? ev->Ref : "?");
  }
  return refs;
}

std::vector<std::string> Refs(int from, int to) {
  std::vector<std::string> refs;
  for (int i = from; i <= to; ++i) refs.push_back("R" + std::to_string(i));
  return refs;
}

// The location's cloud client talks to the cloud through a counting proxy.
struct CountedCloud {
  EngineLocation f;
  DelayProxy proxy;
  explicit CountedCloud(int cloudIdleCloseSeconds = 5) : f(false, cloudIdleCloseSeconds), proxy(f.cloud.Port(), 0us) {
    f.loc->Qelvan()->ApiHost = "http://127.0.0.1:" + std::to_string(proxy.Port());
  }
};

TEST(CloudConnections, SendingAndRemoteRunsOfManyEventsShareOneKeptConnection) {
  CountedCloud c;
  for (int i = 1; i <= 150; ++i) c.f.Insert(ClienteDoc(std::to_string(10000 + i), "R" + std::to_string(i)), true);
  for (int i = 1; i <= 120; ++i) c.f.cloud.Serve(i, ClienteDoc(std::to_string(20000 + i), "N" + std::to_string(i)));

  SyncSend(kKey, c.f.registry);
  // 150 events and 2 status posts, one after the other.
  EXPECT_EQ(c.proxy.ConnectionsAccepted(), 1);
  ProcesRemoteEvents(kKey, c.f.registry);

  EXPECT_EQ(AcceptedRefs(c.f), Refs(1, 150));
  EXPECT_EQ(c.f.Value("SELECT COUNT(*) FROM clientes"), "120");
  // Then 3 polls and 2 status posts. The remote run takes up the kept
  // connection; while it applies a page, the poll of the next page and the
  // last batch's status post may be in flight beside it, each on a kept
  // connection of its own.
  EXPECT_EQ(c.f.cloud.Statuses().size(), 4u);
  EXPECT_LE(c.proxy.ConnectionsAccepted(), 3);
}

TEST(CloudConnections, ConnectionsTheCloudClosedBetweenRunsAreReplacedAndNothingIsPostedTwice) {
  CountedCloud c(/*cloudIdleCloseSeconds=*/1);
  for (int i = 1; i <= 5; ++i) c.f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), true);
  SyncSend(kKey, c.f.registry);
  ASSERT_EQ(c.proxy.ConnectionsAccepted(), 1);

  // The cloud closes the idle connection; the client learns it only when it
  // next wants to send.
  std::this_thread::sleep_for(2500ms);
  for (int i = 6; i <= 10; ++i) c.f.Insert(ClienteDoc("0000" + std::to_string(i), "R" + std::to_string(i)), true);
  SyncSend(kKey, c.f.registry);
  EXPECT_EQ(c.proxy.ConnectionsAccepted(), 2);

  // A connection dropped by the network side between runs: the same.
  c.proxy.CloseAll();
  for (int i = 11; i <= 15; ++i) c.f.Insert(ClienteDoc(std::to_string(i), "R" + std::to_string(i)), true);
  SyncSend(kKey, c.f.registry);
  EXPECT_EQ(c.proxy.ConnectionsAccepted(), 3);

  EXPECT_EQ(AcceptedRefs(c.f), Refs(1, 15));
  EXPECT_EQ(c.f.Value("SELECT COUNT(*) FROM eventosv2 WHERE sent = 0"), "0");
  EXPECT_EQ(c.f.StatusFile()["sent"]["failure"]["id"], 0);
}

}  // namespace
}  // namespace zurt
