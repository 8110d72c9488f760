// The automation object where COM is not available.
//
// It lets the whole system run, and an integrator rehearse ERP answers, on
// any machine. Each call is appended as one JSON line
//   {"time": "<RFC 3339 local>", "method": "...", "args": ["...", ...]}
// to DIR/razad-journal.jsonl, where DIR is the data directory of the last
// accepted "setdbdir" (for "setdbdir" itself, the directory it names). Every
// call is journaled, failed ones included, except a "setdbdir" whose
// directory does not exist: there is nowhere to write it.
//
// The answer is "OK" unless DIR/razad-answers.json, read again at every
// call, maps the method (keys compared without regard to case) to an
// answer. For "setdbdir" and "doCmd", whose result nobody reads, the call
// itself then fails with the answer's text. For any other method a text
// answer is returned as the result and any other JSON value stands for a
// result that is not text.
//
// For fault tests, the entry "hold" of the same file (no method of the ERP
// object has that name) maps a method to a text: a call of that method one
// of whose arguments contains the text is journaled, its method and the
// text are appended as a line to DIR/razad-held, and the call does not
// return for two minutes, so a test can stop the process in the middle of
// an ERP call.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/mutex.h"
#include "platform/automation.h"
#include "platform/automation_journal.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;

Error appendLine(const fs::path& file, const std::string& line) {
  std::FILE* f = std::fopen(file.string().c_str(), "ab");
  if (!f) return Fail("no se pudo abrir " + file.string());
  std::setvbuf(f, nullptr, _IONBF, 0);  // one write for the whole line
  bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  ok = std::fclose(f) == 0 && ok;
  return ok ? Error() : Fail("no se pudo escribir " + file.string());
}

// The rehearsed answer for `method`, if any. A file that cannot be read or
// parsed is an error, so that a mistake in it does not go unnoticed.
Result<std::optional<nlohmann::json>> rehearsedAnswer(const fs::path& dir, const std::string& method) {
  fs::path file = dir / kAutomationAnswers;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<nlohmann::json>();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail("no se pudo leer " + file.string());
  std::stringstream ss;
  ss << in.rdbuf();
  auto answer = FindRehearsedAnswer(ss.str(), method);
  if (!answer.ok()) return Fail(file.string() + ": " + answer.error().message());
  return answer;
}

// Holds the call when the answers file's "hold" entry asks for it (above).
void holdIfAsked(const fs::path& dir, const std::string& method, const std::vector<std::string>& args) {
  auto hold = rehearsedAnswer(dir, "hold");
  if (!hold.ok() || !*hold || !(*hold)->is_object()) return;
  for (const auto& entry : (*hold)->items()) {
    const nlohmann::json& text = entry.value();
    if (!EqualFold(entry.key(), method) || !text.is_string()) continue;
    const std::string& needle = text.get_ref<const std::string&>();
    for (const std::string& arg : args) {
      if (arg.find(needle) == std::string::npos) continue;
      (void)appendLine(dir / kAutomationHeld, method + " " + needle + "\n");
      std::this_thread::sleep_for(std::chrono::minutes(2));
      return;
    }
  }
}

std::string answerText(const nlohmann::json& answer) {
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

class StandinAutomation : public Automation {
 public:
  Result<AutomationReply> Call(const std::string& method, const std::vector<std::string>& args) override {
    MutexLock lock(mu_);
    if (released_) return Fail("el objeto de automatizacion ya fue liberado");

    const bool setdbdir = method == "setdbdir";
    fs::path dir = dir_;
    if (setdbdir) {
      std::string target = args.empty() ? "" : args[0];
      std::error_code ec;
      if (target.empty() || !fs::is_directory(target, ec)) return Fail("setdbdir: no existe el directorio " + target);
      dir = target;
    } else if (dir.empty()) {
      return Fail(method + ": no se ha llamado setdbdir");
    }

    auto answer = rehearsedAnswer(dir, method);

    if (Error err = appendLine(dir / kAutomationJournal, AutomationJournalLine(method, args)); !err.ok()) return err;
    holdIfAsked(dir, method, args);

    if (!answer.ok()) return answer.error();
    const std::optional<nlohmann::json>& rehearsed = *answer;
    if (setdbdir || method == "doCmd") {
      if (rehearsed) return Fail(answerText(*rehearsed));
      if (setdbdir) dir_ = dir;
      return AutomationReply{"OK", Error()};
    }
    if (!rehearsed) return AutomationReply{"OK", Error()};
    if (rehearsed->is_string()) return AutomationReply{rehearsed->get<std::string>(), Error()};
    return AutomationReply{std::nullopt, Error()};
  }

  void Release() override {
    MutexLock lock(mu_);
    released_ = true;
  }

 private:
  Mutex mu_;
  fs::path dir_ GUARDED_BY(mu_);
  bool released_ GUARDED_BY(mu_) = false;
};

}  // namespace

Result<std::unique_ptr<Automation>> CreateAutomation(const std::string& progId) {
  if (progId.empty()) return Fail("ProgID vacio");
  return std::unique_ptr<Automation>(std::make_unique<StandinAutomation>());
}

}  // namespace zurt
