// The DBF reader against tables written by python3-dbf (fixtures.py): every
// field type read as the text the mirror takes, code pages to UTF-8, and
// damaged files refused with the file and the record named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "dbf/dbf_table.h"
#include "support/test_env.h"

namespace zurt {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::optional<std::string>>;

// The fixtures, written once per test into a fresh folder.
struct Fixtures {
  test::TempDir dir{"zt-dbf"};
  Fixtures() {
    const std::string cmd = "/usr/bin/python3 " ZURT_SOURCE_DIR "/tests/dbf/fixtures.py " + dir.path().string();
    // EXPECT is used because ASSERT cannot return from a constructor. If the script fails, the
    // command is shown and the tests then fail on opening the tables.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  fs::path operator/(const std::string& name) const { return dir.path() / name; }
};

struct Read {
  std::vector<DbfField> fields;
  std::vector<Row> rows;
  std::vector<bool> deleted;
};

// Reads a table from start to end. After an error it returns the records read so far, so tests
// check the number of rows before they index into them.
Read ReadAll(const fs::path& path) {
  Read out;
  auto table = DbfTable::Open(path);
  EXPECT_TRUE(table.ok()) << table.error().message();
  if (!table.ok()) return out;
  out.fields = (*table)->Fields();
  DbfRecord rec;
  for (;;) {
    // Next has three outcomes: an error, false at the end of the table, or true with rec filled.
    // The same rec serves for every record, so its values are copied into out before the next
    // call.
    Result<bool> more = (*table)->Next(rec);
    EXPECT_TRUE(more.ok()) << more.error().message();
    if (!more.ok() || !*more) break;
    out.rows.push_back(rec.Values);
    out.deleted.push_back(rec.Deleted);
  }
  // Deleted records are returned and counted like the others, with only their flag telling them
  // apart.
  EXPECT_EQ(out.rows.size(), (*table)->RecordCount());
  return out;
}

const std::nullopt_t null = std::nullopt;

// For a value of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
// is empty. A null becomes "(null)" to keep it distinct from that.
std::string RightTrimmed(const std::optional<std::string>& v) {
  return v ? v->substr(0, v->find_last_not_of(' ') + 1) : "(null)";
}

TEST(DbfTable, EveryFieldTypeReadsAsText) {
  Fixtures fx;
  Read t = ReadAll(fx / "tipos.dbf");
  std::string types;
  for (const DbfField& f : t.fields) types += f.Type;
  EXPECT_EQ(types, "CNFDLMIYTB");
  ASSERT_EQ(t.rows.size(), 2u);
  // The values follow the type order CNFDLMIYTB. Text keeps its padding, numbers keep their
  // decimals, the logical value is 1, and the Y field has four decimals.
  EXPECT_EQ(t.rows[0], (Row{"texto ñ   ", "-12.50", "3.250", "2024-02-29", "1", "memo €", "-7", "12.0625",
                            "2024-03-07 14:05:09", "1.25"}));
  EXPECT_FALSE(t.deleted[0]);
  // Blanks read as null where the mirror has no blank value; the memo and
  // the fixed-size numbers are empty or zero instead.
  EXPECT_EQ(t.rows[1], (Row{"          ", null, null, null, null, "", "0", "0.0000", null, "0"}));
  EXPECT_TRUE(t.deleted[1]);
}

TEST(DbfTable, CodePagesAndMemosOfBothFamilies) {
  Fixtures fx;
  {
    auto table = DbfTable::Open(fx / "clientes.dbf");
    ASSERT_TRUE(table.ok()) << table.error().message();
    EXPECT_EQ((*table)->CodePage(), 1252u);
  }
  Read c = ReadAll(fx / "clientes.dbf");  // dBase III, cp1252, .dbt
  ASSERT_EQ(c.rows.size(), 5u);
  EXPECT_EQ(c.rows[0][0], "    1");
  EXPECT_EQ(RightTrimmed(c.rows[0][1]), "José Ñúñez Peña");
  EXPECT_EQ(c.rows[0][2], "15000.00");
  EXPECT_EQ(c.rows[0][5], "2024-03-07");
  EXPECT_EQ(c.rows[0][6], "Prefiere pagar en efectivo.\r\nLínea dos");
  EXPECT_EQ(c.rows[0][7], "1");
  EXPECT_EQ(c.rows[1][4], "-20.25");
  EXPECT_EQ(c.rows[1][5], null);
  EXPECT_EQ(c.rows[4][6], "ñ");
  // The fourth record is marked as deleted but still read, which is why there are five rows.
  EXPECT_EQ(c.deleted, (std::vector<bool>{false, false, false, true, false}));

  Read t = ReadAll(fx / "trasp.dbf");  // Visual FoxPro, cp850, .fpt
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][5], "Envío de 3 cajas de señalización");
  EXPECT_EQ(t.rows[1][5], "");
  EXPECT_EQ(t.rows[1][6], "2024-05-02 00:00:01");
  Read a = ReadAll(fx / "ARTS.DBF");
  ASSERT_EQ(a.rows.size(), 2u);
  EXPECT_EQ(RightTrimmed(a.rows[1][1]), "Añil azul ÁÉÍÓÚ");
}

TEST(DbfTable, LanguageDriverNamesTheCodePage) {
  const std::pair<uint8_t, unsigned> cases[] = {{0x01, 437}, {0x02, 850},  {0x03, 1252}, {0x57, 1252},
                                                {0x64, 852}, {0xC8, 1250}, {0x00, 1252}, {0xEE, 1252}};
  // The cast makes a failure print the number; a uint8_t would be printed as a character.
  for (auto [ldid, cp] : cases) EXPECT_EQ(DbfCodePage(ldid), cp) << int(ldid);
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Write(const fs::path& p, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anyone opens it.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The error of opening `path` and reading all of it; empty when it all read.
std::string FirstError(const fs::path& path) {
  // Damage to the header shows up in Open and damage to a record in Next, so both errors are
  // returned the same way and one table of cases covers both.
  auto table = DbfTable::Open(path);
  if (!table.ok()) return table.error().message();
  DbfRecord rec;
  for (;;) {
    Result<bool> more = (*table)->Next(rec);
    if (!more.ok()) return more.error().message();
    if (!*more) return "";
  }
}

TEST(DbfTable, DamagedFilesFailNamingFileAndRecord) {
  Fixtures fx;
  const std::string good = Bytes(fx / "clientes.dbf");
  // Both lengths are stored low byte first: bytes 0x01 0x01 would mean 257. The casts matter
  // because a char may be signed, and a byte above 0x7F would otherwise turn negative and spoil
  // the sum.
  const size_t headerLength = static_cast<unsigned char>(good[8]) | static_cast<unsigned char>(good[9]) << 8;
  const size_t recordLength = static_cast<unsigned char>(good[10]) | static_cast<unsigned char>(good[11]) << 8;
  const size_t firstField = 32, recordStart = headerLength;
  // Records count from 1, as in the error messages, and offset 0 is the deletion flag, hence the 1
  // at the start of the field offsets below. Cutting at at(3, 7) leaves two whole records and 7
  // bytes of the third.
  auto at = [&](size_t record, size_t offset) { return recordStart + (record - 1) * recordLength + offset; };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* expect;
  };
  const Case cases[] = {
      {"cut in the third record", [&](std::string& b) { b.resize(at(3, 7)); }, "registro 3 esta incompleto"},
      {"more records in the header than in the file", [&](std::string& b) { b[4] = 9; }, "el archivo esta truncado"},
      {"bytes beyond the records", [&](std::string& b) { b += std::string(500, ' '); },
       "el encabezado dice 5 registros"},
      {"unknown field type", [&](std::string& b) { b[firstField + 32 + 11] = 'Q'; }, "tipo de campo desconocido 'Q'"},
      {"no end of the field list",
       [&](std::string& b) {
         // Both of the last header bytes are blanked, so that no 0x0D is left in either place.
         b[headerLength - 1] = ' ';
         b[headerLength - 2] = ' ';
       },
       "no termina con 0x0D"},
      {"header longer than the file", [&](std::string& b) { b[9] = 0x7F; }, "encabezado no es valido"},
      {"not a DBF at all", [&](std::string& b) { b = "hola"; }, "encabezado esta incompleto"},
      {"a date that is no date", [&](std::string& b) { b.replace(at(2, 1 + 5 + 60 + 14 + 4 + 14), 8, "20241340"); },
       "registro 2, campo FECALTA: fecha no valida '20241340'"},
      {"a number that is no number", [&](std::string& b) { b.replace(at(5, 1 + 5 + 60), 14, "**************"); },
       "registro 5, campo LIMCRED: numero no valido"},
      {"a memo block past the end of its file",
       [&](std::string& b) { b.replace(at(1, recordLength - 11), 10, "0000099999"); }, "registro 1, campo NOTAS"},
  };
  for (const Case& c : cases) {
    // Each case starts from the intact bytes, so the damage of one never carries over into the
    // next.
    std::string bytes = good;
    c.damage(bytes);
    const fs::path path = fx / "danado.dbf";
    Write(path, bytes);
    // The memo file is copied under the damaged table's name; without it the missing memo could be
    // reported instead of the damage under test.
    fs::copy_file(fx / "clientes.dbt", fx / "danado.dbt", fs::copy_options::overwrite_existing);
    const std::string err = FirstError(path);
    EXPECT_NE(err.find(path.string()), std::string::npos) << c.what << ": " << err;
    EXPECT_NE(err.find(c.expect), std::string::npos) << c.what << ": " << err;
  }
  fs::remove(fx / "danado.dbt");
  // The table itself is intact this time, so the removed memo file is the only thing left to
  // report.
  Write(fx / "danado.dbf", good);
  EXPECT_NE(FirstError(fx / "danado.dbf").find("no se encontro su archivo de memos"), std::string::npos);
}

}  // namespace
}  // namespace zurt
