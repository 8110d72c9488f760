/*
 * Turns a parsed document into one whose texts can be written into DDL. CheckSchema walks the
 * tables with their columns and indexes, hands a copy of each column and index to checkColumn or
 * checkIndex, and keeps the copies that pass. Those two replace Extra and Flds with text that
 * CanonicalExtra and CanonicalIndexFields rebuild from the words they recognize. The helpers
 * return only the reason of a refusal; CheckSchema puts the table and element names around it. No
 * state is kept between calls.
 */
#include "dbschema/schema_check.h"

#include "base/ascii.h"
#include "dbschema/identifier.h"
#include "dbschema/system_tables.h"
#include "utils/utf8.h"

namespace zurt {
namespace {

// Counts bytes between the quotes, not characters: 128 two-byte letters make 256 bytes and are
// refused.
constexpr size_t kMaxLiteral = 255;
// How much of a refused text a message shows.
constexpr size_t kShown = 120;

bool oneOf(std::string_view type, std::initializer_list<std::string_view> types) {
  for (std::string_view t : types)
    if (EqualFold(type, t)) return true;
  return false;
}

bool knownType(std::string_view type) {
  for (std::string_view t : kColumnTypes)
    if (EqualFold(type, t)) return true;
  return false;
}

bool isIntegerType(std::string_view type) {
  return oneOf(type, {"tinyint", "smallint", "mediumint", "int", "integer", "bigint"});
}

bool isNumericType(std::string_view type) { return isIntegerType(type) || oneOf(type, {"decimal", "float", "double"}); }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// [+-]digits[.digits]
bool isNumber(std::string_view s) {
  // Skips one sign; `digits` then moves i on and needs at least one digit each time. "-1.50"
  // passes, while ".5" and "5." fail in `digits`.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (s.size() > 66 || !digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  // Anything left over refuses the text: "1e3" stops at i = 1 of 3.
  return i == s.size();
}

// The inside of a '...' literal: valid UTF-8 without quotes, backslashes or
// control characters.
bool isPlainLiteral(std::string_view s) {
  if (s.size() > kMaxLiteral) return false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const size_t n = utf8::Decode(s, i, cp);
    // A failed decode (n of 0) must leave here, or i would never advance. 0x80 to 0x9F are the C1
    // control characters.
    if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == '\'' || cp == '"' || cp == '\\')
      return false;
    i += n;
  }
  return true;
}

// Splits extra into words; a '...' literal is one word, quotes included.
Result<std::vector<std::string_view>> words(std::string_view extra) {
  // The words are views into `extra` and stay valid only as long as the caller's text does.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < extra.size()) {
    if (isSpace(extra[i])) {
      ++i;
      continue;
    }
    const size_t from = i;
    // Only a quote at the start of a word opens a literal. DEFAULT'x' therefore stays one word,
    // which CanonicalExtra refuses as unknown.
    if (extra[i] == '\'') {
      // The next quote closes the literal, as there is no escape: 'it''s' closes after 'it' and
      // the quote that follows is refused as attached text.
      const size_t close = extra.find('\'', i + 1);
      if (close == std::string_view::npos) return Fail("literal sin cerrar");
      i = close + 1;
      if (i < extra.size() && !isSpace(extra[i])) return Fail("texto pegado a un literal");
    } else {
      while (i < extra.size() && !isSpace(extra[i])) ++i;
    }
    out.push_back(extra.substr(from, i - from));
  }
  return out;
}

// Both bounds are allowed values: a varchar of 16383 passes, while 0 and 16384 give an error that
// names the range.
Error checkSizes(const Column& c) {
  auto out = [](std::string_view what, int64_t v, int64_t lo, int64_t hi) -> Error {
    if (v >= lo && v <= hi) return {};
    return Fail(std::string(what) + " " + std::to_string(v) + " fuera de rango (" + std::to_string(lo) + "-" +
                std::to_string(hi) + ")");
  };
  // Only these lower-case spellings take a length in the DDL.
  if (c.Type == "char") return out("len", c.Len, 1, 255);
  if (c.Type == "varchar") return out("len", c.Len, 1, 16383);
  if (c.Type == "decimal") {
    if (Error e = out("len", c.Len, 1, 65); !e.ok()) return e;
    // The scale cannot exceed the precision: len 10 allows dec 0 to 10, len 40 allows 0 to 30. Len
    // is already known to be at least 1 here.
    return out("dec", c.Dec, 0, std::min<int64_t>(30, c.Len));
  }
  if (Error e = out("len", c.Len, 0, 65535); !e.ok()) return e;
  return out("dec", c.Dec, 0, 30);
}

// Stops at the first failed check, so a column gives one reason. Only Extra is rewritten, and only
// on success, which leaves Field intact for the caller's message.
Error checkColumn(Column& c) {
  if (!IsPlainIdentifier(c.Field)) return Fail("el nombre no es un identificador simple");
  if (!knownType(c.Type)) return Fail("el tipo '" + ShownText(c.Type, kShown) + "' no esta admitido");
  if (Error e = checkSizes(c); !e.ok()) return e;
  Result<std::string> extra = CanonicalExtra(c.Type, c.Extra);
  if (!extra.ok()) return extra.error();
  c.Extra = std::move(*extra);
  return {};
}

Error checkIndex(Index& ix) {
  if (!IsPlainIdentifier(ix.Name)) return Fail("el nombre no es un identificador simple");
  Result<std::string> flds = CanonicalIndexFields(ix.Flds);
  if (!flds.ok()) return flds.error();
  ix.Flds = std::move(*flds);
  return {};
}

}  // namespace

// Fills one slot per clause while walking the words, then writes the slots in a fixed order. For
// an int, "default 0  not null" fills "0" and "NOT NULL" and returns "NOT NULL DEFAULT 0". An
// empty extra returns an empty text.
Result<std::string> CanonicalExtra(std::string_view type, std::string_view extra) {
  Result<std::vector<std::string_view>> list = words(extra);
  if (!list.ok()) return Fail("extra '" + ShownText(extra, kShown) + "': " + list.error().message());
  bool isUnsigned = false, autoIncrement = false;
  std::string nullability, defaultValue;
  auto refuse = [&](std::string_view why) {
    return Fail("extra '" + ShownText(extra, kShown) + "': " + std::string(why));
  };
  const std::vector<std::string_view>& w = *list;
  for (size_t i = 0; i < w.size(); ++i) {
    // NOT counts only with NULL right after it; alone it reaches the last branch and is refused.
    // The extra ++i below consumes that NULL, which would otherwise be read as a repeated
    // nullability.
    if (EqualFold(w[i], "NOT") && i + 1 < w.size() && EqualFold(w[i + 1], "NULL")) {
      if (!nullability.empty()) return refuse("nulidad repetida");
      nullability = "NOT NULL";
      ++i;
    } else if (EqualFold(w[i], "NULL")) {
      if (!nullability.empty()) return refuse("nulidad repetida");
      nullability = "NULL";
    } else if (EqualFold(w[i], "DEFAULT")) {
      // An empty slot means not seen yet. Literals are stored with their quotes, so even DEFAULT
      // '' leaves the slot filled and a second DEFAULT is caught.
      if (!defaultValue.empty()) return refuse("DEFAULT repetido");
      if (i + 1 == w.size()) return refuse("DEFAULT sin valor");
      // Consumes the value along with the keyword, so the NULL of DEFAULT NULL is not taken for
      // the column's nullability.
      std::string_view v = w[++i];
      if (EqualFold(v, "NULL")) defaultValue = "NULL";
      else if (isNumber(v)) defaultValue = std::string(v);
      else if (v.size() >= 2 && v.front() == '\'' && isPlainLiteral(v.substr(1, v.size() - 2)))
        defaultValue = std::string(v);
      else return refuse("DEFAULT admite NULL, un numero o un literal '...' sin comillas, barras ni controles");
    } else if (EqualFold(w[i], "AUTO_INCREMENT")) {
      if (autoIncrement) return refuse("AUTO_INCREMENT repetido");
      if (!isIntegerType(type)) return refuse("AUTO_INCREMENT solo en tipos enteros");
      autoIncrement = true;
    } else if (EqualFold(w[i], "UNSIGNED")) {
      if (isUnsigned) return refuse("UNSIGNED repetido");
      if (!isNumericType(type)) return refuse("UNSIGNED solo en tipos numericos");
      isUnsigned = true;
    } else {
      return refuse("'" + ShownText(w[i], kShown) +
                    "' no esta admitido (solo [NOT] NULL, DEFAULT valor, AUTO_INCREMENT, UNSIGNED)");
    }
  }
  // Can only be judged after the loop, because the clauses may come in either order.
  if (nullability == "NOT NULL" && defaultValue == "NULL") return refuse("NOT NULL con DEFAULT NULL");
  std::string out;
  // UNSIGNED goes first because in MySQL it is part of the data type and must precede the column
  // attributes.
  for (const std::string& part : {std::string(isUnsigned ? "UNSIGNED" : ""), nullability,
                                  defaultValue.empty() ? std::string() : "DEFAULT " + defaultValue,
                                  std::string(autoIncrement ? "AUTO_INCREMENT" : "")}) {
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// One bad name refuses the whole list. Prefix lengths and directions, as in "name(10)" or "id
// desc", are not plain names and are refused too.
Result<std::string> CanonicalIndexFields(std::string_view flds) {
  std::string out;
  size_t from = 0;
  while (true) {
    // For the last name find gives npos, which min turns into the text's size; that same value
    // ends the loop below.
    const size_t comma = std::min(flds.find(',', from), flds.size());
    std::string_view name = flds.substr(from, comma - from);
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
    // An empty name fails here, so "", "a,,b" and "a," are all refused; the last one leaves an
    // empty piece after its comma.
    if (!IsPlainIdentifier(name)) {
      return Fail("flds '" + ShownText(flds, kShown) + "': '" + ShownText(name, kShown) +
                  "' no es un nombre de columna simple");
    }
    out += (out.empty() ? "`" : ",`") + std::string(name) + "`";
    if (comma == flds.size()) break;
    from = comma + 1;
  }
  return out;
}

CheckedSchema CheckSchema(const DBSchema& document) {
  CheckedSchema out;
  for (const Table& table : document.Tables) {
    // Comes before the name check so that an own table never produces a refusal.
    if (IsSystemTable(table.Name)) continue;  // the program defines these
    const std::string tableName = "tabla '" + ShownText(table.Name, kShown) + "'";
    if (!IsPlainIdentifier(table.Name)) {
      out.refusals.push_back("Esquema: " + tableName + ": el nombre no es un identificador simple; se omite la tabla");
      continue;
    }
    Table kept{table.Name, {}, {}};
    // Taken by value: the check rewrites its argument, and `document` must stay as it was.
    for (Column c : table.Columns) {
      if (Error e = checkColumn(c); !e.ok()) {
        out.refusals.push_back("Esquema: " + tableName + ", columna '" + ShownText(c.Field, kShown) +
                               "': " + e.message() + "; se omite la columna");
        continue;
      }
      kept.Columns.push_back(std::move(c));
    }
    for (Index ix : table.Indexes) {
      if (Error e = checkIndex(ix); !e.ok()) {
        out.refusals.push_back("Esquema: " + tableName + ", indice '" + ShownText(ix.Name, kShown) +
                               "': " + e.message() + "; se omite el indice");
        continue;
      }
      kept.Indexes.push_back(std::move(ix));
    }
    // A table is passed on even when all its columns and indexes were refused.
    out.schema.Tables.push_back(std::move(kept));
  }
  return out;
}

}  // namespace zurt
