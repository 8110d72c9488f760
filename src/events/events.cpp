// Generate: each typed record's fields, described by its constant table,
// become the keys, flds and dbf of one action, and the document is written.
#include "events/events.h"

#include <cstdio>

#include "base/ascii.h"
#include "events/events_generate.h"
#include "platform/system.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

// Length of the white space character at s[i], or 0: ASCII white space and
// the Unicode space characters, as the ERP may pad values with either.
size_t SpaceAt(std::string_view s, size_t i) {
  char32_t cp;
  const size_t n = utf8::Decode(s, i, cp);
  const bool space = n != 0 && ((cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                                (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                                cp == 0x205F || cp == 0x3000);
  return space ? n : 0;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const size_t n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = begin;  // end of the last non-space character
  for (size_t i = begin; i < s.size();) {
    const size_t n = SpaceAt(s, i);
    if (n != 0) {
      i += n;
      continue;
    }
    char32_t cp;
    const size_t m = utf8::Decode(s, i, cp);
    i += m ? m : 1;
    end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// Fills the action's dbf, keys and flds from its record.
void FillAction(Action& action) {
  zurt::Dbf dbf;
  zurt::Keys keys;
  zurt::Flds flds;
  for (const TaggedRecord::Field& field : action.Struct->Fields()) {
    std::string value = TrimSpace(field.value);
    if (field.tag.dbfWidth > 0) {
      if (!dbf.AttrFld.empty()) dbf.AttrFld += "+";
      dbf.AttrFld += AsciiUpper(field.tag.name);
      dbf.AttrVal += RightAlign(value, field.tag.dbfWidth);
    }
    auto& target = field.tag.key ? keys.Attrs : flds.Attrs;
    target.push_back(XmlAttr{field.tag.name, std::move(value)});
  }
  action.Dbf = std::move(dbf);
  action.Keys = std::move(keys);
  action.Flds = std::move(flds);
}

}  // namespace

std::string RightAlign(std::string_view text, size_t width) {
  const size_t length = utf8::Length(text);
  std::string out;
  if (length < width) out.assign(width - length, ' ');
  out.append(text);
  return out;
}

std::string EventTime(std::time_t t) {
  const std::tm tm = LocalTm(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return text;
}

Result<std::string> GenerateAt(EventXML& ev, std::vector<Action> actions, std::time_t now) {
  ev.Version = "2";
  ev.Time = EventTime(now);
  for (Action& action : actions) {
    if (action.Struct == nullptr) {
      return CtlError(Fail("Generate: la acción " + action.AttrCmd + " de " + action.AttrTbl + " no tiene registro"));
    }
  }
  for (Action& action : actions) {
    FillAction(action);
    ev.Actions.push_back(std::move(action));
  }
  Result<std::string> written = WriteEventXML(ev);
  if (!written.ok()) return CtlError(written.error());
  return written;
}

Result<std::string> EventXML::Generate(std::vector<Action> actions) {
  return GenerateAt(*this, std::move(actions), std::time(nullptr));
}

// The typed records: one constant table each, in field order.

std::vector<TaggedRecord::Field> SaldoCliente::Fields() const {
  static constexpr FieldTag kTags[] = {{"numcli", true, 5}, {"saldo"}};
  return {{kTags[0], Numcli}, {kTags[1], Saldo}};
}

std::vector<TaggedRecord::Field> SaldoProveedor::Fields() const {
  static constexpr FieldTag kTags[] = {{"numprov", true, 5}, {"saldo"}};
  return {{kTags[0], Numprov}, {kTags[1], Saldo}};
}

std::vector<TaggedRecord::Field> ExistenciaGlobal::Fields() const {
  static constexpr FieldTag kTags[] = {{"numart", true, 20}, {"existencia"}};
  return {{kTags[0], Numart}, {kTags[1], Existencia}};
}

}  // namespace zurt
