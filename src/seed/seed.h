// Loading a location's mirror from the ERP's DBF files (zurtsync seed).
//
// Each chosen table of the mirror that has a DBF file in the location's
// DBF directory (names matched without regard to case) is loaded into a
// work table made like it (TABLE__carga), a chunk of rows per INSERT (ten
// INSERTs to a transaction), and then takes the table's place in one atomic RENAME:
// readers see the old rows or the new ones, never a mix, and a failure
// leaves the table as it was. Tables go one after another. Every DBF is
// opened and checked before anything is written, so a damaged file changes
// nothing. With `Resume`, a table already loaded from the same file is
// left alone and one whose load was interrupted goes on from the rows its
// work table holds; a file that changed since is loaded again from the
// start.
//
// The caller holds the location's mirror lock (location/mirror_lock.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct SeedOptions {
  std::vector<std::string> Tables;  // empty: every table that has a DBF file
  bool Resume = false;
  size_t ChunkRows = 1000;  // rows per INSERT, fewer when their bytes reach 4 MB or their values 65,535
};

struct SeedTableResult {
  std::string Table;
  std::filesystem::path Dbf;  // empty: no DBF file for it
  int64_t Rows = 0;           // rows in the table after the load
  double Seconds = 0;
  bool Skipped = false;  // already loaded from the same file (--resume)
};

// Progress for the terminal: `line` is a whole line, `final` says whether it
// ends the table's updates (the others may be overwritten in place).
using SeedProgressLine = std::function<void(const std::string& line, bool final)>;

// Loads `location`'s mirror (`db`) from `dirdbf`. The results list every
// chosen table, those without a DBF file included.
// `began`, when given, is set once a table's load has begun (it may be
// read from another thread): a failure
// before that (a table not in the mirror, a damaged file) has loaded
// nothing, and there is nothing for --resume to go on with.
Result<std::vector<SeedTableResult>> SeedMirror(DB& db, const std::string& location,
                                                const std::filesystem::path& dirdbf, const SeedOptions& options,
                                                const SeedProgressLine& progress, std::atomic<bool>* began = nullptr);

// The DBF file of `table` in `dirdbf`, its name matched without regard to
// case; empty when there is none.
std::filesystem::path FindDbfFile(const std::filesystem::path& dirdbf, const std::string& table);

}  // namespace zurt
