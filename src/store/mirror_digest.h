// A digest of each table of a location's mirror, so that branches can show
// that they hold the same data without sending it.
//
// A table's digest is the sum, modulo 2^64, of a 64-bit hash of each row's
// canonical text (its columns in name order, each as SQL QUOTE renders it,
// so NULL and the text 'NULL' differ), with its row count. A sum does not
// depend on the order of the rows, so two servers that hold the same rows
// give the same digest however they store them. The server computes it in
// chunks of rows in primary-key order, one short query each, so a large
// table is never locked or held in one statement; a table without a primary
// key is read in one query. The system's own tables are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct TableDigest {
  std::string Table;
  int64_t Rows = 0;
  uint64_t Sum = 0;

  // The digest as 16 lower-case hex digits.
  std::string Hex() const;
};

// The digest of one table of `db`'s database.
Result<TableDigest> DigestTable(DB& db, const std::string& table);

// The digests of every table of `db`'s database but the system's own, in
// table-name order.
Result<std::vector<TableDigest>> DigestMirror(DB& db);

// DigestMirror of a mirror that stood still while it was read: the queue
// held nothing unsent, and no row came into it, before and after. Nothing
// (nullopt) when the branch had events to send or took new ones meanwhile:
// its mirror was then not at one point of the cloud's sequence. The caller
// keeps remote events from being applied meanwhile (the remote run slot).
Result<std::optional<std::vector<TableDigest>>> DigestStillMirror(DB& db);

// What a branch posts to the cloud: {"cursor": N, "tablas": [{"tabla",
// "filas", "digest"}, ...]}, N the id of the last cloud event applied here.
nlohmann::ordered_json DigestDocument(int64_t cursor, const std::vector<TableDigest>& tables);

}  // namespace zurt
