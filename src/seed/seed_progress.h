// What a seed has done, kept in the location's own table `eventos_carga`
// so that `zurtsync seed --resume` goes on where an interrupted one
// stopped: one row per table with its DBF file, the file's signature (size
// and modification time) when its load began, the rows loaded, the records
// of the file and the state ("cargando" or "terminada").
//
// The rows a seed has put into a table's work table are counted there, one
// chunk per statement, so the work table itself says how far the load got;
// `filas` here is for people and may lag it by one chunk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

inline constexpr const char* kSeedLoading = "cargando";
inline constexpr const char* kSeedDone = "terminada";

struct SeedProgress {
  std::string Table, Dbf, Signature, State;
  int64_t Rows = 0, Total = 0;
};

Error EnsureSeedProgressTable(DB& db);
Result<std::optional<SeedProgress>> ReadSeedProgress(DB& db, const std::string& table);
// A table's load begins: its row replaced, 0 rows, state "cargando".
Error StartSeedProgress(DB& db, const SeedProgress& p);
Error UpdateSeedRows(DB& db, const std::string& table, int64_t rows);
Error FinishSeedProgress(DB& db, const std::string& table, int64_t rows);

// "SIZE:MTIME" of a file, to tell whether it changed between two runs.
Result<std::string> FileSignature(const std::filesystem::path& path);

}  // namespace zurt
