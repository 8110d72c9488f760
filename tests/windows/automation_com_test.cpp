// The ERP bridge over real COM: RazaD on top of the IDispatch client, talking
// to the test server razad_test_server.dll, which scripts/test-windows
// registers in the Wine prefix before running this.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "erp/razad.h"
#include "platform/automation.h"
#include "support/test_env.h"

namespace zurt {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Holds one parsed journal line. The time is left out because it varies from run to run, so
// readJournal checks only that it is present.
struct JournalEntry {
  std::string method;
  std::vector<std::string> args;
};

// Entries come back in file order, which the server makes the order of the calls by appending. A
// malformed line, or a missing or wrongly typed method or args, makes nlohmann::json throw, which
// fails the test instead of skipping the line.
std::vector<JournalEntry> readJournal(const std::filesystem::path& dir) {
  std::vector<JournalEntry> out;
  std::istringstream lines(ReadFile(dir / "razad-journal.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    EXPECT_TRUE(j.contains("time"));
    out.push_back({j.at("method").get<std::string>(), j.at("args").get<std::vector<std::string>>()});
  }
  return out;
}

// Returns null on failure, since a gtest ASSERT cannot be used in a function that returns a value;
// callers must therefore assert on the pointer before using it. A successful open has already sent
// setdbdir, so the journal holds one entry before a test makes its first call.
std::shared_ptr<RazaD> open(const TempDir& dir) {
  auto razad = NewRazaD(dir.path().string());
  EXPECT_TRUE(razad.ok()) << razad.error().message();
  return razad.ok() ? *razad : nullptr;
}

TEST(AutomationCom, UnregisteredProgIdFailsToCreate) {
  auto object = CreateAutomation("razad.nosuchobject");
  ASSERT_FALSE(object.ok());
  EXPECT_NE(object.error().message().find("CLSIDFromProgID"), std::string::npos) << object.error().message();
}

TEST(AutomationCom, EveryBridgeCallReachesTheServerWithItsArguments) {
  TempDir dir("zt-com");
  auto razad = open(dir);
  ASSERT_TRUE(razad);
  // Non-ASCII text and XML markup must cross the UTF-8 / BSTR boundary intact.
  const std::string evento = "<evento tipo=\"X\">Añil & café</evento>";
  EXPECT_TRUE(razad->ProcesaEventoV2(evento).ok());
  EXPECT_TRUE(razad->Delkit("KIT-01").ok());
  EXPECT_TRUE(razad->ProcesaCfdiMensual("cfdi", "UUID-1", "<cfdi/>").ok());
  EXPECT_TRUE(razad->ProcesaTraspaso("T-9", "recibido").ok());
  EXPECT_TRUE(razad->CloseDatabases().ok());
  razad->Release();

  auto journal = readJournal(dir.path());
  // One setdbdir from open plus the five calls above.
  ASSERT_EQ(journal.size(), 6u);
  const std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"setdbdir", {dir.path().string()}},        {"procesarEventoV2", {evento}},       {"delkit", {"KIT-01"}},
      {"addCfdi", {"cfdi", "UUID-1", "<cfdi/>"}}, {"updTraspaso", {"T-9", "recibido"}}, {"doCmd", {"CLOSE DATABASES"}},
  };
  // The index is printed on a mismatch because the order is checked too: entry 0 must be setdbdir,
  // entry 1 procesarEventoV2 and so on.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(journal[i].method, want[i].first) << i;
    EXPECT_EQ(journal[i].args, want[i].second) << i;
  }
}

TEST(AutomationCom, ConfiguredAnswersBecomeFailures) {
  TempDir dir("zt-com");
  auto razad = open(dir);
  ASSERT_TRUE(razad);
  // Written after open, which works because the server reads the answers again at each call.
  // "DOCMD" is spelled unlike the server's doCmd on purpose: the failure expected below shows that
  // the lookup ignores case.
  WriteFile(dir.path() / "razad-answers.json",
            R"({"procesarEventoV2": "ERROR: tabla bloqueada", "DOCMD": "sin bases abiertas", "delkit": 5})");
  // A text answer other than "OK" is the failure text of the OK-convention
  // methods; doCmd raises an exception whose description arrives intact;
  // a result that is not text fails with no message.
  Error evento = razad->ProcesaEventoV2("<e/>");
  ASSERT_FALSE(evento.ok());
  EXPECT_EQ(evento.message(), "ERROR: tabla bloqueada");
  Error close = razad->CloseDatabases();
  ASSERT_FALSE(close.ok());
  EXPECT_EQ(close.message(), "sin bases abiertas");
  Error kit = razad->Delkit("K");
  ASSERT_FALSE(kit.ok());
  EXPECT_EQ(kit.message(), "");
  EXPECT_TRUE(razad->ProcesaTraspaso("T", "i").ok());  // not configured: OK
  // setdbdir from open, three failing calls and one that succeeds make 5.
  EXPECT_EQ(readJournal(dir.path()).size(), 5u);       // failed calls are journaled too
}

// The server tests the directory before it journals or stores anything, and raises an exception
// whose Spanish description must survive into the error of NewRazaD.
TEST(AutomationCom, SetdbdirOfAMissingDirectoryFails) {
  TempDir dir("zt-com");
  auto razad = NewRazaD((dir.path() / "no-existe").string());
  ASSERT_FALSE(razad.ok());
  EXPECT_NE(razad.error().message().find("no existe"), std::string::npos) << razad.error().message();
}

TEST(AutomationCom, CallsFromManyThreadsRunOnTheObjectsApartment) {
  TempDir dir("zt-com");
  auto razad = open(dir);
  ASSERT_TRUE(razad);
  constexpr int kThreads = 8, kCalls = 25;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        if (!razad->Delkit("K" + std::to_string(t) + "-" + std::to_string(i)).ok()) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  // One setdbdir plus 8 * 25 calls gives 201 lines, so a lost or doubled call shows up here even
  // when every call reported success.
  EXPECT_EQ(readJournal(dir.path()).size(), 1u + kThreads * kCalls);
}

TEST(AutomationCom, CallsAfterReleaseFail) {
  TempDir dir("zt-com");
  auto object = CreateAutomation(kRazadProgID);
  ASSERT_TRUE(object.ok()) << object.error().message();
  // Uses the automation object directly, so the directory must be set by hand; without it the
  // server refuses every other method.
  auto set = (*object)->Call("setdbdir", {dir.path().string()});
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(set->text, std::optional<std::string>("OK"));
  // The server's GetIDsOfNames answers DISP_E_UNKNOWNNAME for a name outside its method table.
  auto unknown = (*object)->Call("noSuchMethod", {});
  EXPECT_FALSE(unknown.ok());
  (*object)->Release();
  (*object)->Release();  // a second release does nothing
  EXPECT_FALSE((*object)->Call("delkit", {"K"}).ok());
}

}  // namespace
}  // namespace zurt
