// zurtsync conflicts: the remote changes of a location that met an own
// change of the same row, newest first, with both sides' values and which
// one the row kept (store/conflicts.h).
#include <cctype>

#include <nlohmann/json.hpp>

#include "store/conflicts.h"
#include "supervisor/installation.h"
#include "supervisor/operator_commands.h"
#include "utils/json_text.h"

namespace zurt {
namespace {

// "YYYY-MM-DD", optionally followed by " hh:mm:ss" (or with a T).
bool isDate(const std::string& text) {
  // Each d stands for a digit and the other characters for themselves, except at index 10, where a
  // space or a T will do. The shape is checked, not the calendar.
  static const char* const pattern = "dddd-dd-dd dd:dd:dd";
  // With only these two lengths let through, pattern[i] stays within its 19 characters, and a bare
  // date is compared with the first ten.
  if (text.size() != 10 && text.size() != 19) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char p = pattern[i], c = text[i];
    // The cast is needed because isdigit is undefined for negative values other than EOF, which a
    // plain char can hold for bytes above 127.
    if (p == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : (i == 10 ? c != ' ' && c != 'T' : c != p))
      return false;
  }
  return true;
}

nlohmann::ordered_json valuesJson(const std::string& text) {
  // The last argument turns exceptions off: text that is not JSON comes back discarded and is then
  // emitted as a JSON string, so one odd record does not end the listing.
  nlohmann::ordered_json v = nlohmann::ordered_json::parse(text, nullptr, false);
  return v.is_discarded() ? nlohmann::ordered_json(text) : v;
}

std::string ownCloud(const ConflictRecord& c) {
  // A cloud number 42 reads "#42". Without one, the text tells an event still unsent from one that
  // merely has no id.
  if (c.OwnCloud) return "#" + std::to_string(*c.OwnCloud);
  return c.Order == "sin enviar" ? "sin enviar" : "sin id";
}

}  // namespace

int ConflictsCommand(const CommandArgs& args) {
  // The words and options are checked against the verb's table entry before it runs.
  const std::string& name = args.words[0];
  std::string since = args.Value("--since");
  if (!since.empty()) {
    if (!isDate(since)) return FailCommand("conflicts", "la fecha debe ser AAAA-MM-DD o AAAA-MM-DD hh:mm:ss: " + since);
    // A T separator becomes a space, so ListConflicts receives a single form. Only the
    // 19-character form has an index 10.
    if (since.size() == 19) since[10] = ' ';
  }
  const bool json = args.Has("--json");
  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return FailCommand("conflicts", inst.error().message());
  // The pointer leads into inst's own configuration, so inst has to stay alive as long as cia is
  // used.
  Result<const CIA*> cia = inst->Find(name);
  if (!cia.ok()) return FailCommand("conflicts", cia.error().message());
  Result<std::shared_ptr<DB>> db = inst->OpenDatabase(**cia);
  if (!db.ok()) return FailCommand("conflicts", db.error().message());
  if (Error err = EnsureConflictsTable(**db); !err.ok()) return FailCommand("conflicts", err.message());
  Result<std::vector<ConflictRecord>> list = ListConflicts(**db, since);
  if (!list.ok()) return FailCommand("conflicts", list.error().message());

  if (json) {
    // This branch comes before the test for an empty list, so a reader of --json gets an empty
    // array and not a sentence. ordered_json keeps the keys in the order written here.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ConflictRecord& c : *list) {
      out.push_back({{"cuando", c.When + "Z"},
                     {"tabla", c.Table},
                     {"clave", c.Key},
                     {"columnas", c.Columns},
                     {"remoto_nube", c.RemoteCloud},
                     {"remoto_valores", valuesJson(c.RemoteValues)},
                     {"propio_id", c.OwnID},
                     {"propio_nube", c.OwnCloud ? nlohmann::ordered_json(*c.OwnCloud) : nlohmann::ordered_json()},
                     {"propio_valores", valuesJson(c.OwnValues)},
                     {"orden", c.Order},
                     {"gano", c.Winner}});
    }
    SayToOperator(DumpJson(out, 2) + "\n");
    return 0;
  }
  if (list->empty()) {
    SayToOperator("Sin conflictos en " + name + "\n");
    return 0;
  }
  std::string out;
  for (const ConflictRecord& c : *list) {
    out += c.When + "Z  " + c.Table + " " + c.Key + "  [" + c.Columns + "]  gano " + c.Winner + " (" + c.Order + ")\n";
    out += "    remoto #" + std::to_string(c.RemoteCloud) + ": " + c.RemoteValues + "\n";
    out += "    propio " + std::to_string(c.OwnID) + " (" + ownCloud(c) + "): " + c.OwnValues + "\n";
  }
  SayToOperator(out);
  return 0;
}

}  // namespace zurt
