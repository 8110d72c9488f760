#include "events/event_form.h"

#include <set>

#include "base/ascii.h"
#include "dbschema/system_tables.h"
#include "events/event_time.h"

namespace zurt {
namespace {

// MySQL's limit on the values one prepared statement can carry.
constexpr size_t kMaxParams = 65535;

const std::vector<XmlAttr>& attrsOf(const auto& element) {
  static const std::vector<XmlAttr> none;
  return element ? element->Attrs : none;
}

std::string where(size_t index, const Action& action) {
  return "accion " + std::to_string(index + 1) + " ('" + ShownText(action.AttrCmd) + "' sobre '" +
         ShownText(action.AttrTbl) + "'): ";
}

// The attributes of the root element that the cloud keeps as its own fields.
Error checkHeader(const EventXML& event) {
  const std::pair<const char*, const std::string*> header[] = {
      {"type", &event.Type}, {"ref", &event.Ref}, {"src", &event.Src},         {"dev", &event.Dev},
      {"usr", &event.Usr},   {"loc", &event.Loc}, {"version", &event.Version},
  };
  for (const auto& [name, value] : header) {
    if (Error e = CheckHeaderLength("el atributo '" + std::string(name) + "' del evento", *value); !e.ok()) return e;
  }
  return {};
}

Error checkNames(const Action& action) {
  if (!IsPlainIdentifier(action.AttrTbl)) {
    return Fail("el nombre de tabla '" + ShownText(action.AttrTbl) +
                "' no es valido: solo letras, digitos y guion bajo, de 1 a 64 caracteres");
  }
  if (IsSystemTable(action.AttrTbl)) return Fail(SystemTableRefused(action.AttrTbl));  // short: a plain name
  for (const auto* attrs : {&attrsOf(action.Keys), &attrsOf(action.Flds)}) {
    for (const XmlAttr& column : *attrs) {
      if (!IsPlainIdentifier(column.local)) {
        return Fail("el nombre de columna '" + ShownText(column.local) +
                    "' no es valido: solo letras, digitos y guion bajo, de 1 a 64 caracteres");
      }
    }
  }
  return {};
}

// The first column of `lists`, in order, whose name an earlier one already
// has in any letter case; null when none. An event names a handful of
// columns, so a short list is compared pairwise and only a long one pays
// for a set.
const XmlAttr* namedTwice(std::initializer_list<const std::vector<XmlAttr>*> lists) {
  constexpr size_t kPairwise = 32;
  std::vector<const XmlAttr*> columns;
  for (const auto* attrs : lists) {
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

// The shape the action's statement needs (store/mysql.h).
Error checkStatement(const Action& action) {
  const std::string& cmd = action.AttrCmd;
  if (cmd != "write" && cmd != "modid" && cmd != "delete") {
    return Fail("El tipo de comando '" + ShownText(cmd) + "' No esta comtemplado");
  }
  const std::vector<XmlAttr>& keys = attrsOf(action.Keys);
  const std::vector<XmlAttr>& flds = attrsOf(action.Flds);
  const bool cia = cmd == "write" && action.AttrTbl == "cia";
  const bool dbfKey = action.Dbf && (!action.Dbf->AttrFld.empty() || !action.Dbf->AttrVal.empty());
  // Each statement has places for its keys, its fields or both, and
  // nothing else: an empty list breaks its SQL, an extra one its values.
  const bool wantsKeys = cmd == "modid" || cmd == "delete" || (cmd == "write" && dbfKey && !cia);
  const bool wantsFlds = cmd != "delete";
  if (keys.empty() == wantsKeys)
    return Fail(wantsKeys ? "necesita columnas en <keys>" : "no admite columnas en <keys>");
  if (flds.empty() == wantsFlds)
    return Fail(wantsFlds ? "necesita columnas en <flds>" : "no admite columnas en <flds>");

  // No list names a column twice; an INSERT also assigns each key once, so
  // there no field repeats a key (an UPDATE may set a key it looks up).
  const bool insert = cmd == "write" && !cia;
  const XmlAttr* twice = insert ? namedTwice({&keys, &flds}) : namedTwice({&keys});
  if (!twice && !insert) twice = namedTwice({&flds});
  if (twice) return Fail("la columna '" + twice->local + "' se asigna dos veces");

  const size_t values = keys.size() + flds.size() * (cmd == "write" && dbfKey && !cia ? 2 : 1);
  if (values > kMaxParams) {
    return Fail("lleva " + std::to_string(values) + " valores; una sentencia admite " + std::to_string(kMaxParams));
  }
  return {};
}

}  // namespace

Error CheckHeaderLength(std::string_view what, std::string_view value) {
  if (value.size() <= kMaxHeaderBytes) return {};
  return Fail(std::string(what) + " tiene " + std::to_string(value.size()) + " bytes; se admiten " +
              std::to_string(kMaxHeaderBytes));
}

Error CheckEventForm(const EventXML& event) {
  if (Error when = CheckEventTime(event.Time); !when.ok()) return when;  // quotes at most 1 KiB of it
  if (Error header = checkHeader(event); !header.ok()) return header;
  for (size_t i = 0; i < event.Actions.size(); ++i) {
    const Action& action = event.Actions[i];
    if (Error err = checkNames(action); !err.ok()) return Fail(where(i, action) + err.message());
    if (Error err = checkStatement(action); !err.ok()) return Fail(where(i, action) + err.message());
  }
  return {};
}

}  // namespace zurt
