/*
 * Turns a JSON list of branches into an in-memory list, stopping at the first bad entry with a
 * message that gives its place. Load reads the text and hands it to Parse, which uses ByApiKey
 * while filling the list; Validate builds on that same lookup. Lookups scan from the front and
 * return pointers into the list, so a result must not outlive it.
 */
#include "branch_registry.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "json_fields.h"
#include "text_file.h"

namespace zurt::cloud {

namespace {
const char* kWhat = "registro de sucursales";

}  // namespace

Result<BranchRegistry> BranchRegistry::Load(const std::string& path) {
  auto text = ReadTextFile(path, kWhat);
  if (!text.ok()) return text.error();
  auto reg = Parse(*text);
  // Parse sees only the text, so the path is added to its message here.
  if (!reg.ok()) return Fail(reg.error().message() + " (" + path + ")");
  return reg;
}

Result<BranchRegistry> BranchRegistry::Parse(const std::string& jsonText) {
  const std::string what = kWhat;
  // With exceptions turned off, bad syntax comes back as a discarded value and shares the error
  // for a non-list. An empty list passes.
  nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return Fail(what + ": se espera una lista JSON de sucursales");
  BranchRegistry reg;
  for (size_t i = 0; i < doc.size(); ++i) {
    const auto& entry = doc[i];
    const std::string where = what + ", sucursal " + std::to_string(i + 1);
    Branch b;
    auto rfc = TextField(entry, "rfc");
    auto apikey = TextField(entry, "apikey");
    auto id = IntField(entry, "idubicacion");
    if (!rfc || rfc->empty()) return Fail(where + ": falta \"rfc\"");
    if (!apikey || apikey->empty()) return Fail(where + ": falta \"apikey\"");
    if (!id || *id <= 0) return Fail(where + ": \"idubicacion\" debe ser un entero positivo");
    b.rfc = *rfc;
    b.apikey = *apikey;
    b.idubicacion = *id;
    b.nombre = TextField(entry, "nombre").value_or("");
    // With rfc "ABC010101XY9" and idubicacion 42 the name becomes "abc010101xy9_42".
    if (b.nombre.empty()) b.nombre = AsciiLower(b.rfc) + "_" + std::to_string(b.idubicacion);
    // Checked before the entry is added, so it cannot match itself.
    if (reg.ByApiKey(b.apikey)) return Fail(where + ": la apikey \"" + b.apikey + "\" esta repetida");
    reg.branches_.push_back(std::move(b));
  }
  return reg;
}

const Branch* BranchRegistry::ByApiKey(const std::string& apikey) const {
  auto it = std::find_if(branches_.begin(), branches_.end(), [&](const Branch& b) { return b.apikey == apikey; });
  return it == branches_.end() ? nullptr : &*it;
}

const Branch* BranchRegistry::Validate(const std::string& rfc, const std::string& apikey) const {
  const Branch* b = ByApiKey(apikey);
  return b && AsciiLower(b->rfc) == AsciiLower(rfc) ? b : nullptr;
}

}  // namespace zurt::cloud
