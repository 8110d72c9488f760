// Generate and the `event` tag language. A typed record lists its fields with
// their tag texts ("numcli,key,dbf=5"); Generate turns each record into the
// keys, flds and dbf of one action and writes the document.
#include "location/events.h"

#include <charconv>
#include <cstdio>

#include "location/events_generate.h"
#include "platform/system.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

// Empty items are kept and the list has at least one, which FillAction needs for items.front(): ""
// gives one empty item, "numcli,key,dbf=5" gives three.
std::vector<std::string> SplitTag(std::string_view tag) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = tag.find(',', start);
    // With no comma left, the count is far larger than the text and substr stops at its end.
    items.emplace_back(tag.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

// Length of the white space character at s[i], or 0: ASCII white space and
// the Unicode space characters, as the ERP may pad values with either.
size_t SpaceAt(std::string_view s, size_t i) {
  char32_t cp;
  const size_t n = utf8::Decode(s, i, cp);
  const bool space = n != 0 && ((cp >= 0x9 && cp <= 0xD) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
                                cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
                                cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000);
  return space ? n : 0;
}

// Only the two ends are trimmed; spaces between words stay, and a text of nothing but spaces gives
// "".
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
    // Bytes that do not decode count as one non-space byte, so the loop moves on and they are
    // kept.
    i += m ? m : 1;
    end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

// Bytes outside A-Z, including those of accented UTF-8 letters, pass unchanged whatever the
// locale.
std::string ToLowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::string ToUpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// Fills the action's dbf, keys and flds from its record.
Error FillAction(Action& action) {
  // Filled apart and moved in at the end, so a bad tag leaves the action's own dbf, keys and flds
  // as they were.
  zurt::Dbf dbf;
  zurt::Keys keys;
  zurt::Flds flds;
  for (const TaggedRecord::Field& field : action.Struct->Fields()) {
    if (field.tag.tag == nullptr) continue;
    std::vector<std::string> items = SplitTag(field.tag.tag);
    std::string name = items.front();
    if (name == "-") continue;
    // A tag such as ",key" has no name of its own and takes the field's, in lower case.
    if (name.empty()) name = ToLowerAscii(field.tag.field);
    const std::vector<std::string> flags(items.begin() + 1, items.end());
    std::string value = TrimSpace(field.value);

    if (isDbf(flags)) {
      const std::string widthText = valueDbf(flags);
      size_t width = 0;
      const auto [end, ec] = std::from_chars(widthText.data(), widthText.data() + widthText.size(), width);
      // The whole text must be a number: "dbf" without a width, "dbf=5x" or a width too big for
      // size_t stops the document.
      if (ec != std::errc() || end != widthText.data() + widthText.size()) {
        return Fail("etiqueta event no válida en el campo " + std::string(field.tag.field) +
                    ": ancho dbf \"" + widthText + "\"");
      }
      // This must come before name and value are moved below. The dbf value is padded while the
      // key keeps the trimmed text: "42" under dbf=5 adds "   42" here and "42" to the keys.
      dbf.AttrFld += name + "+";
      dbf.AttrVal += RightAlign(value, width);
    }
    auto& target = isKey(flags) ? keys.Attrs : flds.Attrs;
    target.push_back(XmlAttr{"", std::move(name), std::move(value)});
  }
  // Drops the "+" after the last name. Without dbf fields both texts stay empty, which
  // CheckEventForm takes as no dbf key.
  if (!dbf.AttrFld.empty()) {
    dbf.AttrFld.pop_back();
    dbf.AttrFld = ToUpperAscii(std::move(dbf.AttrFld));
  }
  action.Dbf = std::move(dbf);
  action.Keys = std::move(keys);
  action.Flds = std::move(flds);
  return Error();
}

}  // namespace

// Width counts characters, not bytes, so an accented letter fills one place. Longer text is not
// cut: "123456" at width 5 stays whole.
std::string RightAlign(std::string_view text, size_t width) {
  const size_t length = utf8::Length(text);
  std::string out;
  if (length < width) out.assign(width - length, ' ');
  out.append(text);
  return out;
}

bool isKey(const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    if (flag == "key") return true;
  }
  return false;
}

// Unlike isKey, which wants the exact word, this accepts a flag that merely contains "dbf", since
// the width follows it.
bool isDbf(const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    if (flag.find("dbf") != std::string::npos) return true;
  }
  return false;
}

// The first dbf flag decides; without "=" the result is empty, which FillAction refuses.
std::string valueDbf(const std::vector<std::string>& flags) {
  for (const std::string& flag : flags) {
    if (flag.find("dbf") == std::string::npos) continue;
    const size_t eq = flag.find('=');
    return eq == std::string::npos ? std::string() : flag.substr(eq + 1);
  }
  return std::string();
}

// Local time as 14 digits, zero padded: 5 March 2024, 09:07:03 gives 20240305090703.
std::string EventTime(std::time_t t) {
  const std::tm tm = LocalTm(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Replaces the event's version and time, and adds the actions after those it already holds. Each
// record is read through its pointer, so it must live until this returns.
Result<std::string> GenerateAt(EventXML& ev, std::vector<Action> actions, std::time_t now) {
  ev.Version = "2";
  ev.Time = EventTime(now);
  // Checked for all actions before the first is filled, so a missing record adds none. A bad tag
  // found later leaves the earlier actions in the event.
  for (Action& action : actions) {
    if (action.Struct == nullptr) {
      return CtlError(Fail("Generate: la acción " + action.AttrCmd + " de " + action.AttrTbl +
                           " no tiene registro"));
    }
  }
  for (Action& action : actions) {
    if (Error err = FillAction(action); !err.ok()) return CtlError(err);
    ev.Actions.push_back(std::move(action));
  }
  Result<std::string> written = WriteEventXML(ev);
  if (!written.ok()) return CtlError(written.error());
  return written;
}

Result<std::string> EventXML::Generate(std::vector<Action> actions) {
  return GenerateAt(*this, std::move(actions), std::time(nullptr));
}

// The typed records keep their tags in one static table each, in field order.

std::vector<TaggedRecord::Field> SaldoCliente::Fields() const {
  // Numcli goes to the keys and the dbf, Saldo to the flds: the keys and fields a write with dbf
  // key needs.
  static constexpr FieldTag kTags[] = {{"Numcli", "numcli,key,dbf=5"}, {"Saldo", "saldo"}};
  return {{kTags[0], Numcli}, {kTags[1], Saldo}};
}

std::vector<TaggedRecord::Field> SaldoProveedor::Fields() const {
  static constexpr FieldTag kTags[] = {{"Numprov", "numprov,key,dbf=5"}, {"Saldo", "saldo"}};
  return {{kTags[0], Numprov}, {kTags[1], Saldo}};
}

std::vector<TaggedRecord::Field> ExistenciaGlobal::Fields() const {
  // The same width of 20 that EliminarKit gives an article number for the ERP.
  static constexpr FieldTag kTags[] = {{"Numart", "numart,key,dbf=20"}, {"Existencia", "existencia"}};
  return {{kTags[0], Numart}, {kTags[1], Existencia}};
}

}  // namespace zurt
