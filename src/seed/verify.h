// Comparing a location's mirror with the ERP's DBF files (zurtsync verify).
//
// Each chosen table with a DBF file is read from both sides after the same
// conversion as a seed's (dbf_rows.h) and compared by its primary key: rows
// only in the DBF, rows only in the mirror and rows whose values differ,
// with counts and the first ten keys of each kind (DBF rows in file order,
// mirror rows in key order) and the columns that differ with both values. A table without a
// primary key is compared as a multiset of rows. Reads only; the DBF side
// is held in memory as one key and one 64-bit digest per row, the mirror
// side is read a page at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

inline constexpr size_t kVerifyFirstKeys = 10;

struct VerifyKind {
  int64_t Count = 0;
  std::vector<std::string> Keys;  // the first kVerifyFirstKeys
};

// One column of a row that differs: its value in the DBF and in the mirror
// (nullopt for NULL), both after the seed's conversion.
struct VerifyColumn {
  std::string Name;
  std::optional<std::string> Dbf, Mirror;
};

struct VerifyDifference {
  std::string Key;
  std::vector<VerifyColumn> Columns;
};

struct VerifyTable {
  std::string Table;
  std::filesystem::path Dbf;
  bool HasKey = true;
  int64_t DbfRows = 0, MirrorRows = 0;
  VerifyKind OnlyInDbf, OnlyInMirror;
  int64_t DifferentCount = 0;
  std::vector<VerifyDifference> Different;  // the first kVerifyFirstKeys
  bool Equal() const { return OnlyInDbf.Count == 0 && OnlyInMirror.Count == 0 && DifferentCount == 0; }
};

// The chosen tables (all with a DBF file when `tables` is empty; a chosen
// table without one is an error) compared in name order.
Result<std::vector<VerifyTable>> VerifyMirror(DB& db, const std::filesystem::path& dirdbf,
                                              const std::vector<std::string>& tables);

}  // namespace zurt
