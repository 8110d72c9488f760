#include "location/event_form.h"

#include <set>

#include "base/ascii.h"
#include "qelvan/qelvan.h"
#include "store/system_tables.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

// MySQL's limits: the length of a table or column name, and the values one
// prepared statement can carry.
constexpr size_t kMaxIdentifier = 64;
constexpr size_t kMaxParams = 65535;

const std::vector<XmlAttr>& attrsOf(const auto& element) {
  static const std::vector<XmlAttr> none;
  return element ? element->Attrs : none;
}

// A name as a message shows it: a hostile document's name may be huge, so
// past kMaxIdentifier bytes it is cut at a character boundary.
std::string shown(std::string_view name) {
  if (name.size() <= kMaxIdentifier) return std::string(name);
  size_t end = 0;
  char32_t cp;
  while (end < name.size()) {
    const size_t n = utf8::Decode(name, end, cp);
    if (end + (n ? n : 1) > kMaxIdentifier) break;
    end += n ? n : 1;
  }
  return std::string(name.substr(0, end)) + "...";
}

std::string where(size_t index, const Action& action) {
  return "accion " + std::to_string(index + 1) + " ('" + shown(action.AttrCmd) + "' sobre '" +
         shown(action.AttrTbl) + "'): ";
}

Error checkNames(const Action& action) {
  if (!IsPlainIdentifier(action.AttrTbl)) {
    return Fail("el nombre de tabla '" + shown(action.AttrTbl) +
                "' no es valido: solo letras, digitos y guion bajo, de 1 a 64 caracteres");
  }
  if (IsSystemTable(action.AttrTbl)) return Fail(SystemTableRefused(action.AttrTbl));  // short: a plain name
  for (const auto* attrs : {&attrsOf(action.Keys), &attrsOf(action.Flds)}) {
    for (const XmlAttr& column : *attrs) {
      if (!IsPlainIdentifier(column.local)) {
        return Fail("el nombre de columna '" + shown(column.local) +
                    "' no es valido: solo letras, digitos y guion bajo, de 1 a 64 caracteres");
      }
    }
  }
  return {};
}

// The first column (keys, then fields) whose name, in any letter case, an
// earlier one already has; null when none. An event names a handful of
// columns, so a short list is compared pairwise and only a long one pays
// for a set.
const XmlAttr* assignedTwice(const std::vector<XmlAttr>& keys, const std::vector<XmlAttr>& flds) {
  constexpr size_t kPairwise = 32;
  std::vector<const XmlAttr*> columns;
  columns.reserve(keys.size() + flds.size());
  for (const auto* attrs : {&keys, &flds}) {
    for (const XmlAttr& column : *attrs) columns.push_back(&column);
  }
  if (columns.size() <= kPairwise) {
    for (size_t i = 1; i < columns.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (EqualFold(columns[i]->local, columns[j]->local)) return columns[i];
      }
    }
    return nullptr;
  }
  std::set<std::string> assigned;
  for (const XmlAttr* column : columns) {
    if (!assigned.insert(AsciiLower(column->local)).second) return column;
  }
  return nullptr;
}

// The shape the action's statement needs (location/mysql.h).
Error checkStatement(const Action& action) {
  const std::string& cmd = action.AttrCmd;
  if (cmd != "write" && cmd != "modid" && cmd != "delete") {
    return Fail("El tipo de comando '" + shown(cmd) + "' No esta comtemplado");
  }
  const std::vector<XmlAttr>& keys = attrsOf(action.Keys);
  const std::vector<XmlAttr>& flds = attrsOf(action.Flds);
  const bool cia = cmd == "write" && action.AttrTbl == "cia";
  const bool dbfKey = action.Dbf && (!action.Dbf->AttrFld.empty() || !action.Dbf->AttrVal.empty());
  // Each statement has places for its keys, its fields or both, and
  // nothing else: an empty list breaks its SQL, an extra one its values.
  const bool wantsKeys = cmd == "modid" || cmd == "delete" || (cmd == "write" && dbfKey && !cia);
  const bool wantsFlds = cmd != "delete";
  if (keys.empty() == wantsKeys) return Fail(wantsKeys ? "necesita columnas en <keys>" : "no admite columnas en <keys>");
  if (flds.empty() == wantsFlds) return Fail(wantsFlds ? "necesita columnas en <flds>" : "no admite columnas en <flds>");

  // An INSERT names each column once; an UPDATE may repeat one.
  if (cmd == "write" && !cia) {
    if (const XmlAttr* twice = assignedTwice(keys, flds)) {
      return Fail("la columna '" + twice->local + "' se asigna dos veces");
    }
  }
  const size_t values = keys.size() + flds.size() * (cmd == "write" && dbfKey && !cia ? 2 : 1);
  if (values > kMaxParams) {
    return Fail("lleva " + std::to_string(values) + " valores; una sentencia admite " +
                std::to_string(kMaxParams));
  }
  return {};
}

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kMaxIdentifier) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

Error CheckEventForm(const EventXML& event) {
  if (Error when = CheckEventTime(event.Time); !when.ok()) return when;
  for (size_t i = 0; i < event.Actions.size(); ++i) {
    const Action& action = event.Actions[i];
    if (Error err = checkNames(action); !err.ok()) return Fail(where(i, action) + err.message());
    if (Error err = checkStatement(action); !err.ok()) return Fail(where(i, action) + err.message());
  }
  return {};
}

}  // namespace zurt
