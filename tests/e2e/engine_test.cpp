// zurtsync-eventos as a whole: the real program in its own working
// directory, the real database, the reference cloud, the ERP stand-in and
// real plug-in processes. The engine ticks every 10 s; every wait here is
// bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "e2e/harness.h"
#include "events/events.h"
#include "support/event_doc.h"

namespace zurt {
namespace {

using namespace std::chrono_literals;
using test::Branch;
using test::CiaSpec;
using test::CloudProcess;
namespace fs = std::filesystem;

constexpr int kSigterm = 15;

std::string ClienteDoc(const std::string& numcli, const std::string& ref, const std::string& type = "ALTACLI") {
  return test::CustomerDoc(numcli, ref, "Cliente " + ref, type);
}

std::string MovCxc(const std::string& key, const std::string& numcli, const std::string& importe,
                   const std::string& ref) {
  return test::EventDoc("MOVCXC", ref)
      .Write("cxc")
      .Dbf("KEYCXC", key)
      .Keys({{"keycxc", key}})
      .Flds({{"numcli", numcli}, {"importe", importe}, {"divisa", "P"}, {"tc", "1"}, {"ca", "0"}})
      .Xml();
}

std::string Ref(const std::string& xml) {
  auto ev = ParseEventXML(xml);
  return ev.ok() ? ev->Type + " " + ev->Ref : "?";
}

// "TYPE REF" of every document the ERP stand-in received.
std::vector<std::string> ErpEvents(const Branch& b, const CiaSpec& cia) {
  std::vector<std::string> out;
  for (const auto& call : b.Journal(cia))
    if (call["method"] == "procesarEventoV2") out.push_back(Ref(call["args"][0].get<std::string>()));
  return out;
}

bool Started(Branch& b) { return b.Log("services").find("Servicio Arrancado") != std::string::npos; }

TEST(EngineProgram, VersionPrintsAndExitsAndOtherSpellingsRunNormally) {
  Branch b;
  auto& version = b.Start("zurtsync-eventos", {"version"});
  EXPECT_EQ(version.WaitExit(10s), 0);
  EXPECT_EQ(version.Output(), "3.0.2\n");
  EXPECT_FALSE(fs::exists(b.Dir() / "logs"));

  // An option is refused before anything is done.
  auto& option = b.Start("zurtsync-eventos", {"--version"});
  EXPECT_EQ(option.WaitExit(10s), 2);
  EXPECT_FALSE(fs::exists(b.Dir() / "logs"));

  // Another word, with no configuration file: a normal run that cannot start its locations.
  auto& run = b.Start("zurtsync-eventos", {"Version"});
  EXPECT_EQ(run.WaitExit(30s), 1);
  EXPECT_NE(b.Log("services").find("Iniciando Ubicaciones..."), std::string::npos);
  EXPECT_EQ(b.Log("services").find("Servicio Arrancado"), std::string::npos);
}

TEST(EngineProgram, WithoutLocationsItStartsTicksAndEndsOnSigterm) {
  Branch b;
  b.WriteConfig();
  // A log file older than 72 days is pruned at start, a recent one kept.
  fs::create_directories(b.Dir() / "logs");
  test::WriteFile(b.Dir() / "logs" / "2000-01-01.error.log", "viejo\r\n");
  test::WriteFile(b.Dir() / "logs" / "2000-01-02.error.log", "reciente\r\n");
  fs::last_write_time(b.Dir() / "logs" / "2000-01-01.error.log", fs::file_time_type::clock::now() - 100 * 24h);
  auto& w = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return Started(b); }, 30s)) << w.Output();
  EXPECT_TRUE(test::WaitFor([&] { return !fs::exists(b.Dir() / "logs" / "2000-01-01.error.log"); }, 5s));
  EXPECT_TRUE(fs::exists(b.Dir() / "logs" / "2000-01-02.error.log"));
  std::string services = b.Log("services");
  size_t at = 0;
  for (const char* line : {"Iniciando Ubicaciones...", "Iniciando Rutina de procesar eventos remotos...",
                           "Iniciando Rutina de procesar eventos locales...", "Servicio Arrancado"}) {
    size_t found = services.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << services;
    at = found;
  }
  std::this_thread::sleep_for(12s);  // past the first tick
  EXPECT_TRUE(w.Running());
  w.Terminate();
  EXPECT_EQ(w.WaitExit(10s), 128 + kSigterm);
}

// Two real plug-ins, a local event and a remote event: each is applied to
// the mirror, the local one reaches the cloud, the remote one the ERP, and
// the plug-ins see the calls in order. SIGTERM then ends the plug-ins too.
TEST(EngineProgram, LocalAndRemoteEventsFlowThroughPluginsMirrorErpAndCloud) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  fs::path fake = test::BinDir().parent_path() / "tests" / "plugin-programs" / "fake_plugin";
  ASSERT_TRUE(fs::exists(fake)) << fake;
  for (const char* name : {"p1", "p2"}) fs::copy_file(fake, b.Dir() / name);
  const CiaSpec& cia = b.AddCia({.apiHost = test::CloudHost(cloud),
                                 .apiKey = "key-matriz",
                                 .plugins = {(b.Dir() / "p1").string(), (b.Dir() / "p2").string()}});
  b.WriteConfig();
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", ClienteDoc("00002", "REMOTO")), 201);

  auto& w = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return Started(b); }, 60s)) << w.Output();
  ASSERT_TRUE(b.Db(cia).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {ClienteDoc("00001", "LOCAL")}).ok());

  ASSERT_TRUE(test::WaitFor(
      [&] {
        return b.Value(cia, "SELECT COUNT(*) FROM clientes") == "2" &&
               !test::CloudEventsFor(cloud, "key-norte").empty() && !ErpEvents(b, cia).empty();
      },
      45s))
      << w.Output();

  auto atNorte = test::CloudEventsFor(cloud, "key-norte");
  ASSERT_EQ(atNorte.size(), 1u);
  EXPECT_EQ(Ref(atNorte[0]), "ALTACLI LOCAL");
  EXPECT_EQ(ErpEvents(b, cia), std::vector<std::string>{"ALTACLI REMOTO"});  // local events stay out of the ERP
  EXPECT_TRUE(test::WaitFor([&] { return b.Status(cia)["received"]["success"]["id"] == 1; }, 5s));

  std::vector<std::string> hooks;
  std::ifstream calls(fs::path(cia.dirDBF) / "calls.log");
  for (std::string line; std::getline(calls, line);)
    if (line.find("Evento") != std::string::npos) hooks.push_back(line);
  auto local = [&](const std::string& who, const std::string& hook) { return who + " " + hook + " local ALTACLI"; };
  auto remote = [&](const std::string& who, const std::string& hook) { return who + " " + hook + " remoto ALTACLI"; };
  std::vector<std::string> localHooks, remoteHooks;
  for (const auto& h : hooks) (h.find(" local ") != std::string::npos ? localHooks : remoteHooks).push_back(h);
  EXPECT_EQ(localHooks, (std::vector<std::string>{local("p1", "PreEventoMySql"), local("p2", "PreEventoMySql"),
                                                  local("p1", "PostEventoMySql"), local("p2", "PostEventoMySql")}));
  EXPECT_EQ(remoteHooks,
            (std::vector<std::string>{remote("p1", "PreEventoMySql"), remote("p1", "PreEventoActivex"),
                                      remote("p2", "PreEventoMySql"), remote("p2", "PreEventoActivex"),
                                      remote("p1", "PostEventoMySql"), remote("p1", "PostEventoActivex"),
                                      remote("p2", "PostEventoMySql"), remote("p2", "PostEventoActivex")}));

  w.Terminate();
  EXPECT_EQ(w.WaitExit(10s), 128 + kSigterm);
}

// The hub's derived balance, caused once by its own ERP and once by another
// branch, reaches the mirror, the ERP journal, the event table and the cloud.
TEST(EngineProgram, HubDerivedEventsReachMirrorErpQueueAndCloud) {
  CloudProcess cloud;
  test::ServeFullSchema(cloud);
  Branch b;
  const CiaSpec& hub = b.AddCia({.apiHost = test::CloudHost(cloud), .apiKey = "key-matriz", .hub = true});
  b.WriteConfig();
  auto& w = b.Start("zurtsync-eventos");
  ASSERT_TRUE(test::WaitFor([&] { return Started(b); }, 60s)) << w.Output();
  ASSERT_TRUE(b.Db(hub).Exec("INSERT INTO clientes (numcli, nombre) VALUES ('00007', 'Siete')").ok());
  ASSERT_TRUE(
      b.Db(hub).Exec("INSERT INTO eventosv2 (xml) VALUES (?)", {MovCxc("L-1", "00007", "40.00", "local")}).ok());
  ASSERT_EQ(test::PostToCloud(cloud, "key-norte", MovCxc("N-1", "00007", "60.00", "remota")), 201);

  ASSERT_TRUE(test::WaitFor(
      [&] {
        auto refs = test::CloudEventsFor(cloud, "key-norte");
        return b.Value(hub, "SELECT saldo FROM clientes WHERE numcli = '00007'") == "100.00" && refs.size() == 3;
      },
      50s))
      << w.Output();

  std::vector<std::string> sent;
  for (const auto& xml : test::CloudEventsFor(cloud, "key-norte")) sent.push_back(Ref(xml));
  // The local MOVCXC and both balances (which order the two runs met is free).
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "MOVCXC local"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ACTSDOCLI 00007"), 2);
  auto erp = ErpEvents(b, hub);
  EXPECT_EQ(std::count(erp.begin(), erp.end(), "ACTSDOCLI 00007"), 2);
  auto remoteAt = std::find(erp.begin(), erp.end(), "MOVCXC remota");
  ASSERT_NE(remoteAt, erp.end());
  EXPECT_NE(std::find(erp.begin(), remoteAt, "ACTSDOCLI 00007"), remoteAt);  // the derived one first
  EXPECT_EQ(std::find(erp.begin(), erp.end(), "MOVCXC local"), erp.end());
  // The sender marks a row sent once the cloud has answered it: a moment after the cloud holds it.
  EXPECT_TRUE(test::WaitFor(
      [&] { return b.Value(hub, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 1") == "3"; }, 10s))
      << b.Value(hub, "SELECT COUNT(*) FROM eventosv2 WHERE processed = 1 AND sent = 1");
  w.Terminate();
  EXPECT_EQ(w.WaitExit(10s), 128 + kSigterm);
}

}  // namespace
}  // namespace zurt
