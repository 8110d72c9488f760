/*
 * Opens a DBF file, checks its header against the file's size and turns its records into UTF-8
 * text values. Open runs openHeader, which lays out the fields, prepares the text decoder and ends
 * by looking for the memo file; what they find stays in one Impl. Next then cuts records from a
 * buffer that it refills in blocks, and hands the bytes of the visible fields to decode, which
 * picks the conversion by field type. The checks made while opening are what lets decode read
 * fixed-width fields without testing their lengths again. Reading only goes forward, so a second
 * pass needs a second Open.
 */
#include "dbf/dbf_table.h"

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>

#include "base/ascii.h"
#include "dbf/dbf_memo.h"
#include "platform/codepage.h"

namespace zurt {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kFieldSize = 32;
constexpr size_t kReadAhead = 256 * 1024;  // bytes of records read at once

// DBF numbers are stored low byte first; building them byte by byte makes the host's order and the
// pointer's alignment irrelevant. Bytes 0x61 0x01 give 0x0161, which is 353.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before its shift: as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
int64_t le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}

// The answer only decides which memo extension openMemo tries first; decoding does not depend on
// it.
bool isFoxPro(uint8_t version) {
  return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 || version == 0xFB;
}

std::string_view trimBlanks(std::string_view s) {
  // The explicit count of 2 keeps the NUL in the set; without it the literal would end there and
  // only blanks would be trimmed.
  const size_t b = s.find_first_not_of(" \0", 0, 2);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \0", std::string_view::npos, 2) - b + 1);
}

// Optional sign, digits with at most one point (at least one digit), an
// optional exponent: what a numeric field may hold.
bool isNumber(std::string_view s) {
  // The scan stops at the first character that does not fit, and the last line accepts only if
  // that was the end. So ".5" and "5." pass, while "1.2.3" stops at its second point and fails.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') digits = true;
    else if (s[i] == '.' && !point) point = true;
    else break;
  }
  if (!digits) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    // Refuses "1e" and "1e+", which the digit loop below would let through because it accepts zero
    // digits.
    if (i == s.size()) return false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  return i == s.size();
}

void appendPadded(std::string& out, int64_t v, int width) {
  // An int64_t needs at most 20 characters with its sign, so to_chars always has room and ec needs
  // no test.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  // Width is a minimum: 75 with width 4 becomes 0075, and a longer number is written whole.
  for (int n = static_cast<int>(end - buf); n < width; ++n) out += '0';
  out.append(buf, end);
}

// The civil date of a day count from 1970-01-01 (H. Hinnant's algorithm).
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Moves the origin to 0000-03-01. With years that start in March the leap day comes last, so
  // month lengths follow one formula.
  z += 719468;
  // An era is 400 years, or 146097 days; the adjustment for negative z makes the division round
  // down, which keeps doe at 0 or above. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp
  // 10, which is 1 January.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February still belong to the year that began the March before, hence the extra
  // one: 369 + 4 * 400 + 1 = 1970.
  y = yoe + era * 400 + (m <= 2);
}

void appendDate(std::string& out, int64_t y, int m, int d) {
  appendPadded(out, y, 4);
  out += '-';
  appendPadded(out, m, 2);
  out += '-';
  appendPadded(out, d, 2);
}

bool validDate(int64_t y, int m, int d) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes kDays. February has 29 there, and the leap rule
  // below takes the day back: 2024-02-29 passes, 1900-02-29 does not.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m != 2 || d <= 28 || leap;
}

// Text in the table's code page as UTF-8. Single-byte code pages go through
// a table of the 128 upper bytes made once; plain ASCII is copied.
class TextDecoder {
 public:
  Error Init(unsigned codePage) {
    codePage_ = codePage;
    if (!CodePageKnown(codePage))
      return Fail("la pagina de codigos " + std::to_string(codePage) + " no esta disponible");
    // In these code pages a character may take two bytes, and the second may lie in the ASCII
    // range, so bytes cannot be looked up one by one; Append converts the whole value instead.
    multiByte_ = codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
    if (multiByte_) return {};
    // The 128 upper bytes in one conversion: each gives one character.
    std::string upper;
    for (int b = 0x80; b < 0x100; ++b) upper += static_cast<char>(b);
    Result<std::string> all = CodePageToUtf8(codePage, upper);
    if (!all.ok()) return all.error();
    size_t n = 0;
    for (size_t i = 0; i < all->size(); ++i) {
      // UTF-8 continuation bytes look like 10xxxxxx; a byte of another form starts the next
      // character. The euro sign, byte 0x80 of page 1252, arrives as E2 82 AC, and the three go to
      // high_[0].
      const bool starts = (static_cast<unsigned char>((*all)[i]) & 0xC0) != 0x80;
      // Leaves before writing past the array; n is then 129, so the count test after the loop
      // reports the failure.
      if (starts && ++n > high_.size()) break;
      high_[n - 1] += (*all)[i];
    }
    if (n != high_.size())
      return Fail("la pagina de codigos " + std::to_string(codePage) + " no es de un byte por caracter");
    return {};
  }

  Error Append(std::string& out, std::string_view bytes) const {
    if (multiByte_) {
      Result<std::string> text = CodePageToUtf8(codePage_, bytes);
      if (!text.ok()) return text.error();
      out += *text;
      return {};
    }
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) out += c;
      else out += high_[b - 0x80];
    }
    return {};
  }

 private:
  unsigned codePage_ = 0;
  bool multiByte_ = false;
  std::array<std::string, 128> high_;
};

// Hidden fields stay in the layout because their bytes move the offsets of the fields after them,
// but they get no entry in Impl::fields and no value in a record.
struct Layout {
  DbfField field;
  size_t offset = 0;    // within the record, after the deletion flag
  bool hidden = false;  // Visual FoxPro's _NullFlags: part of the record, not a value
};

}  // namespace

// Has an answer for every byte. Whether this system can convert the page is found out later, in
// TextDecoder::Init, which makes the opening fail if it cannot.
unsigned DbfCodePage(uint8_t languageDriver) {
  switch (languageDriver) {
    case 0x01:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1B:
      return 437;
    case 0x02:
    case 0x0A:
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x37:
      return 850;
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59:
      return 1252;
    case 0x04:
      return 10000;
    case 0x08:
    case 0x17:
    case 0x66:
      return 865;
    case 0x13:
    case 0x7B:
      return 932;
    case 0x1C:
    case 0x6C:
      return 863;
    case 0x1F:
    case 0x22:
    case 0x23:
    case 0x40:
    case 0x64:
    case 0x87:
      return 852;
    case 0x24:
      return 860;
    case 0x26:
    case 0x65:
      return 866;
    case 0x4D:
    case 0x7A:
      return 936;
    case 0x4E:
    case 0x79:
      return 949;
    case 0x4F:
    case 0x78:
      return 950;
    case 0x50:
    case 0x7C:
      return 874;
    case 0x67:
      return 861;
    case 0x6A:
    case 0x86:
      return 737;
    case 0x6B:
    case 0x88:
      return 857;
    case 0xC8:
      return 1250;
    case 0xC9:
      return 1251;
    case 0xCA:
      return 1254;
    case 0xCB:
      return 1253;
    case 0xCC:
      return 1257;
    default:
      return 1252;
  }
}

struct DbfTable::Impl {
  std::filesystem::path path;
  std::ifstream file;
  uint8_t version = 0;
  uint32_t count = 0;
  size_t headerLength = 0, recordLength = 0;
  unsigned codePage = 1252;
  std::vector<Layout> layout;
  std::vector<DbfField> fields;
  // Set by openMemo when some field refers to a memo; decode dereferences it for those same fields
  // without a test.
  std::optional<DbfMemo> memo;
  TextDecoder text;

  // Holds whole records. The bytes from bufferPos to bufferEnd are still to be handed out, and
  // when the two meet Next reads again.
  std::vector<char> buffer;
  size_t bufferPos = 0, bufferEnd = 0;
  uint32_t read = 0;  // records handed out so far

  Error fail(const std::string& what) const { return Fail(path.string() + ": " + what); }
  Error failAt(uint32_t record, const DbfField& f, const std::string& what) const {
    return fail("registro " + std::to_string(record) + ", campo " + f.Name + ": " + what);
  }

  Error openHeader();
  Error openMemo();
  Error decode(const Layout& l, std::string_view raw, uint32_t number, std::optional<std::string>& out);
};

// Leaves the Impl ready for decode or returns an error. The order matters: the lengths are checked
// before anything is sized or divided by them, and the fields are known before openMemo looks for
// memo types.
Error DbfTable::Impl::openHeader() {
  file.open(path, std::ios::binary);
  if (!file) return fail("no se pudo abrir");
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(ec.message());
  unsigned char h[kHeaderSize];
  if (size < kHeaderSize || !file.read(reinterpret_cast<char*>(h), kHeaderSize))
    return fail("no es una tabla DBF: el encabezado esta incompleto");
  version = h[0];
  count = le32(h + 4);
  headerLength = le16(h + 8);
  recordLength = le16(h + 10);
  codePage = DbfCodePage(h[29]);
  // The least is the fixed part plus the 0x0D mark, 33 bytes. The upper bound also keeps size -
  // headerLength from wrapping below.
  if (headerLength < kHeaderSize + 1 || headerLength > size)
    return fail("el tamaño del encabezado no es valido (" + std::to_string(headerLength) + ")");
  if (recordLength < 2) return fail("el tamaño de registro no es valido (" + std::to_string(recordLength) + ")");

  std::vector<unsigned char> descriptors(headerLength - kHeaderSize);
  if (!file.read(reinterpret_cast<char*>(descriptors.data()), static_cast<std::streamsize>(descriptors.size())))
    return fail("no se pudo leer el encabezado");
  // Offsets are running sums: fields of 8 and 1 bytes get offsets 1 and 9, and offset ends at 10,
  // the shortest record that can hold them.
  size_t offset = 1;  // after the deletion flag
  size_t at = 0;
  for (;; at += kFieldSize) {
    if (at >= descriptors.size()) return fail("el encabezado no termina con 0x0D");
    // Bytes between this mark and headerLength are ignored; the records start at headerLength, not
    // right after the mark.
    if (descriptors[at] == 0x0D) break;
    if (at + kFieldSize > descriptors.size()) return fail("el encabezado no termina con 0x0D");
    const unsigned char* d = descriptors.data() + at;
    Layout l;
    // The name has 11 bytes and ends at its first NUL, if it has one.
    l.field.Name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
    l.field.Type = static_cast<char>(d[11]);
    l.field.Length = d[16];
    l.field.Decimals = d[17];
    l.offset = offset;
    l.hidden = l.field.Type == '0';
    const int len = l.field.Length;
    const std::string name = "campo " + l.field.Name + ": ";
    switch (l.field.Type) {
      case 'C':
      case 'N':
      case 'F':
      case '0':
        break;
      case 'D':
      case 'T':
        if (len != 8) return fail(name + "una fecha mide 8 bytes, no " + std::to_string(len));
        break;
      case 'L':
        if (len != 1) return fail(name + "un logico mide 1 byte, no " + std::to_string(len));
        break;
      case 'I':
        if (len != 4) return fail(name + "un entero mide 4 bytes, no " + std::to_string(len));
        break;
      case 'Y':
        if (len != 8) return fail(name + "una moneda mide 8 bytes, no " + std::to_string(len));
        break;
      case 'M':
      case 'B':
        // An 8-byte B is a double; the other lengths are memo references, 4 bytes in binary or 10
        // as digits.
        if (len != 4 && len != 10 && !(l.field.Type == 'B' && len == 8))
          return fail(name + "tamaño no valido para el tipo " + l.field.Type + " (" + std::to_string(len) + ")");
        break;
      default:
        return fail(name + "tipo de campo desconocido '" + std::string(1, l.field.Type) + "'");
    }
    if (len == 0) return fail(name + "mide 0 bytes");
    offset += static_cast<size_t>(len);
    if (!l.hidden) fields.push_back(l.field);
    layout.push_back(std::move(l));
  }
  if (layout.empty()) return fail("la tabla no tiene campos");
  // A longer record is accepted, and its tail is not read as a field.
  if (offset > recordLength)
    return fail("los campos miden " + std::to_string(offset) + " bytes y el registro " + std::to_string(recordLength));

  // The records fill the rest of the file, with an optional end mark (0x1A).
  const uint64_t expected = headerLength + uint64_t{count} * recordLength;
  // With a header of 97 bytes, records of 50 and a count of 10, 597 bytes are expected. A file of
  // 560 holds 463 / 50 = 9 whole records, so the message names record 10.
  if (size < expected) {
    const uint64_t whole = (size - headerLength) / recordLength;
    return fail("el archivo esta truncado: el encabezado dice " + std::to_string(count) + " registros y el registro " +
                std::to_string(whole + 1) + " esta incompleto");
  }
  if (size > expected + 1)
    return fail("el encabezado dice " + std::to_string(count) + " registros y el archivo mide " + std::to_string(size) +
                " bytes, no " + std::to_string(expected));
  if (Error err = text.Init(codePage); !err.ok()) return fail(err.message());
  return openMemo();
}

// The memo file beside the table, its name matched without regard to case.
Error DbfTable::Impl::openMemo() {
  bool wanted = false;
  // The same split between memo and double as in decode, which relies on it to find memo set.
  for (const Layout& l : layout) wanted |= l.field.Type == 'M' || (l.field.Type == 'B' && l.field.Length != 8);
  if (!wanted) return {};
  const std::string stem = path.stem().string();
  // The whole directory is searched for the preferred extension before the other is tried, so when
  // both files exist the version decides.
  for (const char* ext : isFoxPro(version) ? std::array{".fpt", ".dbt"} : std::array{".dbt", ".fpt"}) {
    std::error_code ec;
    // If the directory cannot be opened, ec makes the loop empty and the search ends in the "not
    // found" error; a failure while advancing throws and is caught in Open.
    for (const auto& entry :
         std::filesystem::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), ec)) {
      const std::string name = entry.path().filename().string();
      const std::string want = stem + ext;
      if (!EqualFold(name, want)) continue;
      Result<DbfMemo> opened = DbfMemo::Open(entry.path(), std::string(ext) == ".fpt");
      if (!opened.ok()) return opened.error();
      memo.emplace(std::move(*opened));
      return {};
    }
  }
  return fail("tiene campos memo y no se encontro su archivo de memos (" + stem + ".fpt o .dbt)");
}

// Here raw has exactly the field's length, and openHeader has refused wrong lengths for the
// fixed-width types, so the reads through p and raw[0] stay inside it. A null is an out without a
// value; an error names the record and field.
Error DbfTable::Impl::decode(const Layout& l, std::string_view raw, uint32_t number, std::optional<std::string>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  if (out) out->clear();  // keeps the storage of the previous record's value
  else out.emplace();
  std::string& v = *out;
  switch (l.field.Type) {
    case 'C':
      return text.Append(v, raw);
    case 'N':
    case 'F': {
      const std::string_view n = trimBlanks(raw);
      if (n.empty()) {
        out.reset();
        return {};
      }
      // Catches fields filled with asterisks, for example; the accepted text is passed on as
      // written, so no digit is lost to a conversion.
      if (!isNumber(n)) return failAt(number, l.field, "numero no valido '" + std::string(n) + "'");
      v.assign(n);
      return {};
    }
    case 'D': {
      const std::string_view d = trimBlanks(raw);
      if (d.empty() || d == "00000000") {
        out.reset();
        return {};
      }
      int64_t y = 0;
      int m = 0, day = 0;
      // The length test comes before the parsing, which reads 8 characters at fixed positions:
      // "20240229" gives 2024, 2 and 29.
      bool digits = d.size() == 8;
      for (char c : d) digits = digits && c >= '0' && c <= '9';
      if (digits) {
        std::from_chars(d.data(), d.data() + 4, y);
        std::from_chars(d.data() + 4, d.data() + 6, m);
        std::from_chars(d.data() + 6, d.data() + 8, day);
      }
      if (!digits || !validDate(y, m, day)) return failAt(number, l.field, "fecha no valida '" + std::string(d) + "'");
      appendDate(v, y, m, day);
      return {};
    }
    case 'T': {
      // Read as signed, so values from 0x80000000 up turn negative and are refused below.
      const int64_t julian = static_cast<int32_t>(le32(p));
      const int64_t ms = static_cast<int32_t>(le32(p + 4));
      if (julian == 0 && ms == 0) {
        out.reset();
        return {};
      }
      if (julian <= 0 || ms < 0 || ms >= 86400000) return failAt(number, l.field, "fecha y hora no validas");
      int64_t y = 0;
      int m = 0, d = 0;
      // Day 2460311, for example, is 19723 days after the epoch and gives 2024-01-01.
      civilFromDays(julian - 2440588, y, m, d);  // 2440588: the Julian day of 1970-01-01
      appendDate(v, y, m, d);
      const int64_t s = (ms + 500) / 1000;  // whole seconds, as the mirror keeps them
      v += ' ';
      appendPadded(v, std::min<int64_t>(s / 3600, 23), 2);
      v += ':';
      appendPadded(v, s / 60 % 60, 2);
      v += ':';
      appendPadded(v, s % 60, 2);
      return {};
    }
    case 'L':
      // A byte outside these letters gives null, not an error.
      switch (raw[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
          v = "1";
          return {};
        case 'F':
        case 'f':
        case 'N':
        case 'n':
          v = "0";
          return {};
        default:
          out.reset();
          return {};
      }
    case 'I':
      v = std::to_string(static_cast<int32_t>(le32(p)));
      return {};
    case 'Y': {
      const int64_t c = le64(p);
      // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit the
      // signed type.
      const uint64_t mag = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
      // The sign is written apart because the whole part can be 0: -5000 gives "-0.5000".
      if (c < 0) v += '-';
      v += std::to_string(mag / 10000);
      v += '.';
      appendPadded(v, static_cast<int64_t>(mag % 10000), 4);
      return {};
    }
    case 'B':
      if (l.field.Length == 8) {
        double d = 0;
        std::memcpy(&d, p, sizeof d);
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        v.assign(buf, end);
        return {};
      }
      [[fallthrough]];
    case 'M': {
      // A blank reference leaves the block at 0, and that 0 is what the memo reader is asked for.
      uint64_t block = 0;
      if (l.field.Length == 4) {
        block = le32(p);
      } else {
        const std::string_view digits = trimBlanks(raw);
        if (!digits.empty() &&
            std::from_chars(digits.data(), digits.data() + digits.size(), block).ptr != digits.data() + digits.size())
          return failAt(number, l.field, "referencia de memo no valida '" + std::string(digits) + "'");
      }
      bool isText = true;
      Result<std::string> bytes = memo->Read(block, isText);
      if (!bytes.ok()) return failAt(number, l.field, bytes.error().message());
      // Binary memos and B fields keep their bytes as they are; passing them through the code page
      // would alter them.
      if (!isText || l.field.Type == 'B') {
        v = std::move(*bytes);
        return {};
      }
      return text.Append(v, *bytes);
    }
    // Not reached through Next: openHeader refuses unknown types, and fields of type '0' are
    // hidden and skipped.
    default:
      return failAt(number, l.field, "tipo de campo desconocido");
  }
}

DbfTable::DbfTable(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbfTable::~DbfTable() = default;

Result<std::unique_ptr<DbfTable>> DbfTable::Open(const std::filesystem::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Directory iteration and allocation can throw; the caller gets an error with the path instead.
  try {
    if (Error err = impl->openHeader(); !err.ok()) return err;
  } catch (const std::exception& e) {
    return impl->fail(e.what());
  }
  // A stream with its fail bit set would ignore the seek, so the state is cleared first.
  impl->file.clear();
  impl->file.seekg(static_cast<std::streamoff>(impl->headerLength));
  // A whole number of records, so none is split between two reads: 100-byte records give 2621 per
  // read, 262100 bytes.
  const size_t perRead = std::max<size_t>(1, kReadAhead / impl->recordLength);
  impl->buffer.resize(perRead * impl->recordLength);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<DbfTable>(new DbfTable(std::move(impl)));
}

const std::filesystem::path& DbfTable::Path() const { return impl_->path; }
const std::vector<DbfField>& DbfTable::Fields() const { return impl_->fields; }
uint32_t DbfTable::RecordCount() const { return impl_->count; }
unsigned DbfTable::CodePage() const { return impl_->codePage; }

Result<bool> DbfTable::Next(DbfRecord& rec, bool decode) {
  Impl& t = *impl_;
  if (t.read >= t.count) return false;
  try {
    if (t.bufferPos >= t.bufferEnd) {
      // Stops at the last counted record, which leaves an end mark unread.
      const size_t want = std::min<size_t>(t.buffer.size(), size_t{t.count - t.read} * t.recordLength);
      t.file.read(t.buffer.data(), static_cast<std::streamsize>(want));
      if (static_cast<size_t>(t.file.gcount()) != want)
        return t.fail("registro " + std::to_string(t.read + 1) +
                      ": no se pudo leer (el archivo cambio mientras se leia)");
      t.bufferPos = 0;
      t.bufferEnd = want;
    }
    const char* r = t.buffer.data() + t.bufferPos;
    // Both positions move before decoding, so a record that fails to decode is consumed and the
    // next call goes on with the one after it.
    t.bufferPos += t.recordLength;
    rec.Number = ++t.read;
    rec.Deleted = r[0] == '*';
    // Values keeps whatever the previous call left there.
    if (!decode) return true;
    rec.Values.resize(t.fields.size());
    size_t i = 0;
    // The index i advances only for visible fields, which keeps Values aligned with Fields().
    for (const Layout& l : t.layout) {
      if (l.hidden) continue;
      std::string_view raw(r + l.offset, static_cast<size_t>(l.field.Length));
      if (Error err = t.decode(l, raw, rec.Number, rec.Values[i++]); !err.ok()) return err;
    }
    return true;
  } catch (const std::exception& e) {
    return t.fail("registro " + std::to_string(t.read) + ": " + e.what());
  }
}

}  // namespace zurt
