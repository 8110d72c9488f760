// A reader of the ERP's tables: dBase III and FoxPro / Visual FoxPro `.dbf`
// files with their memo files (`.dbt`, `.fpt`), read one record at a time,
// so its memory does not grow with the table.
//
//   auto table = DbfTable::Open("/erp/clientes.dbf");   // header checked against the file's size
//   DbfRecord rec;
//   while (true) { auto more = (*table)->Next(rec); if (!more.ok() || !*more) break; ... }
//
// Every value comes out as UTF-8 text, or null, in one form per type:
//   C       the characters as stored, blanks included, from the table's code page
//   N, F    the number as written, without blanks ("-12.50"); blank: null
//   I       the integer ("-7"); Y (currency) with four decimals ("12.3456")
//   B       a double as its shortest exact text ("1.25"); a 10-byte B is a memo
//   D       "YYYY-MM-DD"; blank or zeros: null
//   T       "YYYY-MM-DD hh:mm:ss"; zero: null
//   L       "1" or "0"; blank or "?": null
//   M       the memo's text ("" when the record has none), from the code page
// Deleted records are returned with Deleted set. Every failure is an error
// whose message names the file and, when it concerns one, the record (from
// 1) and the field; nothing is thrown. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zurt {

struct DbfField {
  std::string Name;  // as the header writes it (usually upper case)
  char Type = 'C';
  int Length = 0;
  int Decimals = 0;
};

struct DbfRecord {
  uint32_t Number = 0;  // from 1, in file order
  bool Deleted = false;
  std::vector<std::optional<std::string>> Values;  // one per field of Fields()
};

class DbfTable {
 public:
  static Result<std::unique_ptr<DbfTable>> Open(const std::filesystem::path& path);
  ~DbfTable();

  const std::filesystem::path& Path() const;
  const std::vector<DbfField>& Fields() const;
  uint32_t RecordCount() const;  // deleted records included
  unsigned CodePage() const;     // the Windows code page of the table's text

  // Reads the next record into `rec`, reusing its storage; false after the
  // last one. With `decode` false only Number and Deleted are filled (a
  // quick pass over records already loaded).
  Result<bool> Next(DbfRecord& rec, bool decode = true);

  struct Impl;

 private:
  explicit DbfTable(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The Windows code page a DBF header's language driver byte names; 1252
// when the byte is 0 (no code page marked) or unknown.
unsigned DbfCodePage(uint8_t languageDriver);

}  // namespace zurt
