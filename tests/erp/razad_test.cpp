#include "erp/razad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "erp/recording_automation.h"
#include "support/test_env.h"

namespace zurt {
namespace {

using test::Answer;
using test::AutomationLog;
using test::RecordedCall;

// A failure to create is reported without stopping the test, and null is returned. Callers
// therefore assert the pointer before they use it.
std::shared_ptr<RazaD> razadOn(const std::shared_ptr<AutomationLog>& log, const std::string& dir = "C:\\ERP\\CIA1") {
  auto r = NewRazaD(dir, test::RecordingFactory(log));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : nullptr;
}

TEST(RazaD, EachOperationCallsItsMethodWithItsArguments) {
  auto log = std::make_shared<AutomationLog>();
  auto erp = razadOn(log, "/datos/cia1");
  ASSERT_TRUE(erp);
  EXPECT_EQ(erp->Directorio, "/datos/cia1");

  EXPECT_TRUE(erp->ProcesaEventoV2("<event></event>").ok());
  EXPECT_TRUE(erp->Delkit("                 ABC").ok());
  EXPECT_TRUE(erp->ProcesaCfdiMensual("cfdi0324", "UUID-1", "<cfdi:Comprobante/>").ok());
  EXPECT_TRUE(erp->ProcesaTraspaso("   77", "A|B").ok());
  EXPECT_TRUE(erp->CloseDatabases().ok());

  // The operation names and the automation method names differ, for example ProcesaCfdiMensual
  // arrives as addCfdi. CloseDatabases has no method of its own and travels as a command text
  // given to doCmd.
  std::vector<RecordedCall> want = {
      {"setdbdir", {"/datos/cia1"}},
      {"procesarEventoV2", {"<event></event>"}},
      {"delkit", {"                 ABC"}},  // passed unchanged, blanks and all
      {"addCfdi", {"cfdi0324", "UUID-1", "<cfdi:Comprobante/>"}},
      {"updTraspaso", {"   77", "A|B"}},
      {"doCmd", {"CLOSE DATABASES"}},
  };
  EXPECT_EQ(log->Calls(), want);
}

TEST(RazaD, OnlyTheExactTextOKSucceeds) {
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
    std::string message;
  };
  // Refused text becomes the error message unchanged, including the trailing blank of "OK ". An
  // empty or non-text answer fails with an empty message, so callers must test ok() and not look
  // for a message. In the last row the answer is a good "OK", yet the failure to free it decides
  // the result.
  const std::vector<Case> cases = {
      {"OK", {Answer::Text, "OK"}, true, ""},
      {"lower case", {Answer::Text, "ok"}, false, "ok"},
      {"OK with a blank", {Answer::Text, "OK "}, false, "OK "},
      {"empty text", {Answer::Text, ""}, false, ""},
      {"ERP message", {Answer::Text, "Articulo no existe"}, false, "Articulo no existe"},
      {"not text", {Answer::NotText, ""}, false, ""},
      {"call fails", {Answer::CallFails, "Nombre desconocido"}, false, "Nombre desconocido"},
      {"OK, freeing it fails", {Answer::Text, "OK", "VariantClear fallo"}, false, "VariantClear fallo"},
  };
  // Each of the four operations that judge the answer.
  const std::vector<std::pair<std::string, std::function<Error(RazaD&)>>> operations = {
      {"procesarEventoV2", [](RazaD& r) { return r.ProcesaEventoV2("<event></event>"); }},
      {"delkit", [](RazaD& r) { return r.Delkit("ABC"); }},
      {"addCfdi", [](RazaD& r) { return r.ProcesaCfdiMensual("cfdi0324", "U", "X"); }},
      {"updTraspaso", [](RazaD& r) { return r.ProcesaTraspaso("1", "I"); }},
  };
  // Four operations times eight answers give 32 combinations, each with a new log and a new object
  // so that no planted answer carries over.
  for (const auto& [method, operation] : operations) {
    for (const Case& c : cases) {
      auto log = std::make_shared<AutomationLog>();
      // The key must match the automation method name exactly, since the recorder looks it up
      // case-sensitively and answers "OK" for a name it does not find.
      log->answers[method] = c.answer;
      auto erp = razadOn(log);
      ASSERT_TRUE(erp);
      Error err = operation(*erp);
      EXPECT_EQ(err.ok(), c.ok) << method << ": " << c.name;
      EXPECT_EQ(err.message(), c.message) << method << ": " << c.name;
    }
  }
}

TEST(RazaD, CloseDatabasesFailsOnlyWhenTheCallFails) {
  auto log = std::make_shared<AutomationLog>();
  // A text other than "OK" would fail the four operations above, but the result of doCmd is not
  // judged.
  log->answers["doCmd"] = {Answer::Text, "cualquier cosa"};
  auto erp = razadOn(log);
  ASSERT_TRUE(erp);
  EXPECT_TRUE(erp->CloseDatabases().ok());

  // The recorder looks up its answer during each call, so the change applies to the object already
  // made.
  log->answers["doCmd"] = {Answer::CallFails, "Excepcion del objeto"};
  Error err = erp->CloseDatabases();
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "Excepcion del objeto");
}

TEST(RazaD, NewRazaDReturnsTheFirstFailureAndMakesNoObject) {
  auto cannotCreate = [](const std::string& progId) -> Result<std::unique_ptr<Automation>> {
    // The factory is given the program id of the class to create. Its error has to come back from
    // NewRazaD unchanged.
    EXPECT_EQ(progId, "razad.backend");
    return Fail("Clase no registrada");
  };
  auto created = NewRazaD("/datos", cannotCreate);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message(), "Clase no registrada");

  // setdbdir refused: its result text does not matter, only a failed call.
  auto log = std::make_shared<AutomationLog>();
  // The answer to setdbdir follows the rule of doCmd: any text passes, and only a failed call
  // makes NewRazaD fail.
  log->answers["setdbdir"] = {Answer::Text, "no es OK"};
  EXPECT_TRUE(NewRazaD("/datos", test::RecordingFactory(log)).ok());

  auto refusing = std::make_shared<AutomationLog>();
  refusing->answers["setdbdir"] = {Answer::CallFails, "Directorio invalido"};
  auto refused = NewRazaD("/datos", test::RecordingFactory(refusing));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Directorio invalido");
  EXPECT_EQ(refusing->releases, 1) << "the object made for the refused setdbdir must be given up";
}

TEST(RazaD, ReleaseGivesUpTheObjectOnceAndLaterCallsNeverReachIt) {
  auto log = std::make_shared<AutomationLog>();
  auto erp = razadOn(log);
  ASSERT_TRUE(erp);
  erp->Release();
  erp->Release();
  // The recorder counts each release it receives, so a count of one after two calls shows that the
  // wrapper drops the second.
  EXPECT_EQ(log->releases, 1);

  EXPECT_FALSE(erp->ProcesaEventoV2("<event></event>").ok());
  EXPECT_FALSE(erp->CloseDatabases().ok());
  // The two refused operations left no trace in the log, so they were stopped in the wrapper
  // before reaching the object.
  EXPECT_EQ(log->Methods(), std::vector<std::string>{"setdbdir"});

  // An object never released is given up when the last reference goes.
  auto other = std::make_shared<AutomationLog>();
  // The returned pointer is the only reference, so reset destroys the wrapper without an explicit
  // Release.
  razadOn(other).reset();
  EXPECT_EQ(other->releases, 1);
}

TEST(RazaD, CallsFromManyThreadsAndLocationsNeverOverlap) {
  auto log = std::make_shared<AutomationLog>();
  // Each recorded call sleeps for two milliseconds while it counts as in progress, which gives
  // calls from other threads time to overlap if nothing serializes them.
  log->callTime = std::chrono::milliseconds(2);
  std::vector<std::thread> runs;
  for (int location = 0; location < 6; ++location) {
    // Every thread has its own object and directory but shares one log. The in-progress counter
    // therefore spans objects, and a lock held per object would not be enough to pass.
    runs.emplace_back([log, location] {
      auto erp = NewRazaD("/datos/cia" + std::to_string(location), test::RecordingFactory(log));
      // A thread that cannot create its object just leaves. The totals below would then fall short
      // and fail the test.
      if (!erp.ok()) return;
      for (int i = 0; i < 5; ++i) {
        (void)(*erp)->ProcesaEventoV2("<event></event>");
        (void)(*erp)->Delkit("K");
      }
      (void)(*erp)->CloseDatabases();
      (*erp)->Release();
    });
  }
  for (auto& t : runs) t.join();
  // One setdbdir, five rounds of two operations and one doCmd make 12 calls per thread, 72 in all.
  // Release is counted apart.
  EXPECT_EQ(log->Calls().size(), 6u * 12u);
  EXPECT_EQ(log->releases, 6);
  EXPECT_EQ(log->mostInside, 1) << "two calls into the ERP were in progress at once";
}

// --- the stand-in object of machines without COM ---

std::vector<nlohmann::json> journal(const std::filesystem::path& dir) {
  std::vector<nlohmann::json> lines;
  std::string text = test::ReadFile(dir / "razad-journal.jsonl");
  size_t start = 0;
  // Only text ended by a newline is parsed, and start finishes one past the last newline. With
  // "{}\n{}" it stops at 3 while the size is 5, so the unfinished line is caught by the check
  // below.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
  EXPECT_EQ(start, text.size()) << "the journal must end with a complete line";
  return lines;
}

TEST(RazaDStandin, SetdbdirOnAMissingDirectoryFails) {
  test::TempDir tmp;
  auto missing = tmp.path() / "no-existe";
  auto erp = NewRazaD(missing.string());
  ASSERT_FALSE(erp.ok());
  EXPECT_NE(erp.error().message().find("no-existe"), std::string::npos) << erp.error().message();
  // The refusal must not create the directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(RazaDStandin, JournalsEveryCallAndAnswersOK) {
  test::TempDir tmp;
  const std::string dir = tmp.path().string();
  auto erp = NewRazaD(dir);
  ASSERT_TRUE(erp.ok()) << erp.error().message();
  EXPECT_TRUE((*erp)->ProcesaEventoV2("<event type=\"A&B\"></event>").ok());
  EXPECT_TRUE((*erp)->CloseDatabases().ok());
  (*erp)->Release();

  auto lines = journal(tmp.path());
  // The three lines are setdbdir from NewRazaD, the event and the close. Release adds no line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["method"], "setdbdir");
  EXPECT_EQ(lines[0]["args"], nlohmann::json::array({dir}));
  EXPECT_EQ(lines[1]["method"], "procesarEventoV2");
  EXPECT_EQ(lines[1]["args"], nlohmann::json::array({"<event type=\"A&B\"></event>"}));
  EXPECT_EQ(lines[2]["args"], nlohmann::json::array({"CLOSE DATABASES"}));
  for (const auto& line : lines) {
    // RFC 3339 with whole seconds and an offset: 2024-03-07T14:05:09-06:00 or ...Z.
    std::string time = line["time"];
    // Date, T and time take 19 characters, so a final Z gives 20 and an offset such as -06:00
    // gives 25.
    EXPECT_TRUE(time.size() == 20 || time.size() == 25) << time;
    EXPECT_EQ(time[10], 'T') << time;
  }
  // Markup is written escaped, like every JSON text of the system.
  std::string raw = test::ReadFile(tmp.path() / "razad-journal.jsonl");
  // The raw text is searched because parsing would turn the escapes back into markup and hide
  // whether they were written.
  EXPECT_EQ(raw.find('<'), std::string::npos);
  EXPECT_NE(raw.find("\\u003cevent type=\\\"A\\u0026B\\\"\\u003e"), std::string::npos) << raw;
  // Key order as the journal defines it.
  EXPECT_EQ(raw.rfind("{\"time\":", 0), 0u) << raw;
  EXPECT_NE(raw.find("\",\"method\":\"setdbdir\",\"args\":["), std::string::npos) << raw;
}

TEST(RazaDStandin, RehearsedAnswersAreReadAtEveryCall) {
  test::TempDir tmp;
  const std::string dir = tmp.path().string();
  auto erp = NewRazaD(dir);
  ASSERT_TRUE(erp.ok()) << erp.error().message();

  // The keys ProcesarEventoV2 and docmd differ in case from the methods as journaled, and still
  // have to take effect. The file is written after the object was made, so its answers cannot have
  // been loaded at creation.
  test::WriteFile(tmp.path() / "razad-answers.json",
                  R"({"ProcesarEventoV2": "Tabla clientes bloqueada", "delkit": 0, "docmd": "Archivo en uso"})");
  Error evento = (*erp)->ProcesaEventoV2("<event></event>");
  EXPECT_FALSE(evento.ok());
  EXPECT_EQ(evento.message(), "Tabla clientes bloqueada");
  Error delkit = (*erp)->Delkit("K");  // an answer that is not text
  EXPECT_FALSE(delkit.ok());
  EXPECT_EQ(delkit.message(), "");
  Error close = (*erp)->CloseDatabases();  // the call itself fails
  EXPECT_FALSE(close.ok());
  EXPECT_EQ(close.message(), "Archivo en uso");
  EXPECT_TRUE((*erp)->ProcesaTraspaso("1", "I").ok()) << "methods the file does not name answer OK";

  // With the file gone, the same object goes back to answering OK.
  std::filesystem::remove(tmp.path() / "razad-answers.json");
  EXPECT_TRUE((*erp)->ProcesaEventoV2("<event></event>").ok());

  test::WriteFile(tmp.path() / "razad-answers.json", R"({"setdbdir": "Sin licencia"})");
  // A text given for setdbdir makes the call itself fail. Were it returned as a plain answer,
  // NewRazaD would ignore it and succeed.
  auto refused = NewRazaD(dir);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Sin licencia");

  std::vector<std::string> methods;
  for (const auto& line : journal(tmp.path())) methods.push_back(line["method"]);
  // The list covers both objects, because the second NewRazaD appends to the journal of the same
  // directory.
  std::vector<std::string> want = {"setdbdir",    "procesarEventoV2", "delkit",  "doCmd",
                                   "updTraspaso", "procesarEventoV2", "setdbdir"};
  EXPECT_EQ(methods, want) << "failed calls are journaled too";
}

}  // namespace
}  // namespace zurt
