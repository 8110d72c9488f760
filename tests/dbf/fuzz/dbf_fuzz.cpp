// libFuzzer target of the DBF reader (built by scripts/fuzz-dbf with the
// address and undefined-behaviour sanitizers). An input is a table and its
// memo file: the first two bytes give the length of the table's part, the
// rest is the memo; the third byte's low bit picks .fpt or .dbt. Every input
// must end in records or an error value, never in a crash or a report of
// the sanitizers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbf/dbf_table.h"

namespace {

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("zt-dbf-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void Write(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t tableSize = std::min<size_t>(size - 3, size_t{data[0]} << 8 | data[1]);
  const bool fox = data[2] & 1;
  const uint8_t* table = data + 3;
  std::filesystem::remove(Dir() / "t.fpt");
  std::filesystem::remove(Dir() / "t.dbt");
  Write(Dir() / "t.dbf", table, tableSize);
  Write(Dir() / (fox ? "t.fpt" : "t.dbt"), table + tableSize, size - 3 - tableSize);

  auto opened = zurt::DbfTable::Open(Dir() / "t.dbf");
  if (!opened.ok()) return 0;
  zurt::DbfRecord rec;
  for (int i = 0; i < 100000; ++i) {
    auto more = (*opened)->Next(rec);
    if (!more.ok() || !*more) break;
  }
  return 0;
}
