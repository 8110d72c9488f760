/*
 * Matches a mirror table's columns to a DBF file's fields once, then turns each record into SQL
 * values through that match. DbfRows::For builds two parallel lists, column positions and sources,
 * and Convert walks the sources for each record, choosing a conversion by column type. Numbers go
 * through DecimalText, which rounds on the decimal digits themselves. The sources point into the
 * MirrorTable given to For, so that table must outlive the DbfRows and its Columns must not be
 * reallocated.
 */
#include "seed/dbf_rows.h"

#include <cstdlib>

#include "base/ascii.h"

namespace zurt {
namespace {

enum class Kind { Text, Number, Date, DateTime, Other };

// Names are compared exactly in lower case, the form ListMirrorTables reads them in. A type not
// named here becomes Other, whose values Convert copies untrimmed.
Kind kindOf(const std::string& type) {
  static const char* const kText[] = {"char", "varchar", "text", "tinytext", "mediumtext", "longtext"};
  static const char* const kNumber[] = {"decimal",   "int",    "bigint", "tinyint", "smallint",
                                        "mediumint", "double", "float",  "bit"};
  for (const char* t : kText)
    if (type == t) return Kind::Text;
  for (const char* t : kNumber)
    if (type == t) return Kind::Number;
  if (type == "date") return Kind::Date;
  if (type == "datetime" || type == "timestamp") return Kind::DateTime;
  return Kind::Other;
}

std::string_view trimmed(std::string_view s) {
  // The explicit length 5 puts the NUL in the set; without it the literal would end there and NUL
  // padding would stay in the value.
  const size_t b = s.find_first_not_of(" \t\r\n\0", 0, 5);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\0", std::string_view::npos, 5) - b + 1);
}

}  // namespace

bool DecimalText(std::string_view number, int scale, std::string& out) {
  out.clear();
  if (number.find_first_of("eE") != std::string_view::npos) {
    // Exponent form: through a double (a DBF F field may use it).
    char* end = nullptr;
    const std::string copy(number);
    const double d = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", scale, d);
    // "%f" writes no exponent, so this pass cannot recurse again; an overflow such as "1e999"
    // prints as letters and is refused there.
    return DecimalText(buf, scale, out);
  }
  size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '-' || number[i] == '+')) negative = number[i++] == '-';
  std::string whole, frac;
  bool point = false;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.' && !point) point = true;
    else if (c >= '0' && c <= '9') (point ? frac : whole) += c;
    else return false;
  }
  if (whole.empty() && frac.empty()) return false;
  // Round half away from zero at `scale` digits, as the server does.
  const bool up = frac.size() > static_cast<size_t>(scale) && frac[static_cast<size_t>(scale)] >= '5';
  frac.resize(static_cast<size_t>(scale), '0');
  std::string digits = whole + frac;
  // 9.995 at scale 2: 999 turns to 000, gains a leading 1 and ends as 10.00. The carry can add a
  // digit, so intLen is taken only afterwards.
  if (up) {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) digits.insert(digits.begin(), '1');
    else ++digits[k - 1];
  }
  const size_t intLen = digits.size() - static_cast<size_t>(scale);
  size_t lead = 0;
  while (lead + 1 < intLen && digits[lead] == '0') ++lead;
  // ".5" at scale 1 has no whole digits and is written 0.5.
  std::string intPart = intLen == 0 ? "0" : digits.substr(lead, intLen - lead);
  const std::string fracPart = digits.substr(intLen);
  // -0.004 at scale 2 gives 0.00: a minus sign would make it differ as text from a plain zero.
  const bool zero =
      intPart.find_first_not_of('0') == std::string::npos && fracPart.find_first_not_of('0') == std::string::npos;
  if (negative && !zero) out += '-';
  out += intPart;
  if (scale > 0) out += '.' + fracPart;
  return true;
}

Result<DbfRows> DbfRows::For(const MirrorTable& table, const DbfTable& dbf) {
  DbfRows rows;
  rows.path_ = dbf.Path();
  const std::vector<DbfField>& fields = dbf.Fields();
  for (size_t c = 0; c < table.Columns.size(); ++c) {
    for (size_t f = 0; f < fields.size(); ++f) {
      if (!EqualFold(fields[f].Name, table.Columns[c].Name)) continue;
      rows.columns_.push_back(c);
      rows.sources_.push_back({f, &table.Columns[c]});
      // The first field of that name wins, which keeps one source per column.
      break;
    }
  }
  for (size_t k : table.Key) {
    bool found = false;
    for (size_t c : rows.columns_) found |= c == k;
    if (!found)
      return Fail(dbf.Path().string() + ": no tiene el campo " + AsciiUpper(table.Columns[k].Name) +
                  " de la llave primaria de " + table.Name);
  }
  // Only a table without a primary key can get here with nothing matched; otherwise the key check
  // has already failed.
  if (rows.columns_.empty())
    return Fail(dbf.Path().string() + ": ningun campo coincide con las columnas de " + table.Name);
  return rows;
}

// On failure `out` is left partly converted, so the caller must not use it.
Error DbfRows::Convert(const DbfRecord& rec, std::vector<SqlValue>& out) const {
  out.resize(sources_.size());
  for (size_t i = 0; i < sources_.size(); ++i) {
    const MirrorColumn& col = *sources_[i].column;
    const std::optional<std::string>& v = rec.Values[sources_[i].field];
    SqlValue& to = out[i];
    // An absent value and a blank one both become empty text here, so a text column gets '' and
    // not NULL, even where it is nullable.
    const std::string_view text = v ? trimmed(*v) : std::string_view();
    switch (kindOf(col.Type)) {
      case Kind::Text:
        to = std::string(text);
        break;
      case Kind::Number:
        if (text.empty()) {
          if (col.Nullable) to.reset();
          else DecimalText("0", col.Scale, to.emplace());
        } else if (!DecimalText(text, col.Scale, to.emplace())) {
          return Fail(path_.string() + ": registro " + std::to_string(rec.Number) + ", columna " + col.Name +
                      ": no es un numero: '" + std::string(text) + "'");
        }
        break;
      case Kind::Date:
        if (text.empty()) to.reset();
        else to = std::string(text.substr(0, 10));
        break;
      case Kind::DateTime:
        if (text.empty()) to.reset();
        else if (text.size() == 10) to = std::string(text) + " 00:00:00";
        else to = std::string(text);
        break;
      case Kind::Other:
        if (v) to = *v;
        else to.reset();
        break;
    }
  }
  return {};
}

}  // namespace zurt
