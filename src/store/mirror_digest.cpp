/*
 * Lets the server hash and sum the rows, so that only keys, counts and sums travel to this
 * process. DigestTable writes its SQL from the column and key names in information_schema and adds
 * up the partial sums; DigestMirror repeats that for each table that is not a system table.
 * DigestStillMirror wraps the whole reading between two queue marks and discards it when they
 * differ. DigestDocument then turns the digests into the JSON to post.
 */
#include "store/mirror_digest.h"

#include <cstdio>

#include "store/system_tables.h"

namespace zurt {
namespace {

// Rows per chunk: each chunk is one indexed range read of this many rows.
constexpr int kChunkRows = 20000;

// Takes the first value of each row and leaves out NULLs, so the list can be shorter than the rows
// read.
Result<std::vector<std::string>> column(DB& db, const std::string& sql, const SqlParams& params) {
  auto rows = db.Query(sql, params);
  if (!rows.ok()) return rows.error();
  std::vector<std::string> values;
  for (const SqlRow& row : *rows)
    if (!row.empty() && row[0]) values.push_back(*row[0]);
  return values;
}

// Adds a decimal sum of 64-bit hashes into `sum`, modulo 2^64: unsigned
// arithmetic wraps exactly so.
void addDecimal(uint64_t& sum, const SqlValue& decimal) {
  // SUM over no rows is NULL, which adds nothing.
  if (!decimal) return;
  uint64_t value = 0;
  // The server's SUM is an exact decimal that may be longer than 64 bits, so it is folded digit by
  // digit. For example 18446744073709551617, which is 2^64 + 1, ends as 1.
  for (char c : *decimal)
    if (c >= '0' && c <= '9') value = value * 10 + static_cast<uint64_t>(c - '0');
  sum += value;
}

// "`a`, `b`" for a list of names.
std::string nameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + QuoteIdent(n);
  return list;
}

// Where the queue stands: its last id and the rows not yet sent.
struct QueueMark {
  // Kept as the server's text, since marks are only compared for equality and with "0".
  std::string lastId, unsent;
  bool operator==(const QueueMark&) const = default;
};

Result<QueueMark> queueMark(DB& db) {
  auto rows = db.Query("SELECT IFNULL(MAX(`id`), 0), IFNULL(SUM(`sent` = 0), 0) FROM `eventosv2`;");
  if (!rows.ok()) return rows.error();
  if (rows->empty()) return Fail("eventosv2: sin respuesta");
  return QueueMark{(*rows)[0][0].value_or("0"), (*rows)[0][1].value_or("0")};
}

}  // namespace

std::string TableDigest::Hex() const {
  // Sixteen digits and the closing zero byte. The padding keeps the length fixed: a Sum of 255
  // gives 00000000000000ff.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Sum));
  return text;
}

Result<TableDigest> DigestTable(DB& db, const std::string& table) {
  auto columns = column(db,
                        "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                        "AND TABLE_NAME = ? ORDER BY COLUMN_NAME;",
                        {table});
  if (!columns.ok()) return columns.error();
  // information_schema answers an unknown table with no rows, not with an error, so the empty list
  // is what shows it.
  if (columns->empty()) return Fail("la tabla " + table + " no existe");
  auto key = column(db,
                    "SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                    "AND TABLE_NAME = ? AND INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX;",
                    {table});
  if (!key.ok()) return key.error();

  // For columns `a` and `b` this becomes QUOTE(`a`), QUOTE(`b`). CONCAT_WS skips NULL arguments,
  // but QUOTE turns NULL into the word NULL, so each column keeps its place in the hashed text.
  std::string canonical;
  for (const std::string& c : *columns) canonical += (canonical.empty() ? "" : ", ") + ("QUOTE(" + QuoteIdent(c) + ")");
  // The first 64 bits of the row's MD5, as an unsigned number.
  const std::string hash = "CAST(CONV(LEFT(MD5(CONCAT_WS(0x1f, " + canonical + ")), 16), 16, 10) AS UNSIGNED)";
  const std::string from = " FROM " + QuoteIdent(table);

  TableDigest digest{table};
  // Without a primary key there is no unique order to cut chunks by, so one statement covers the
  // table.
  if (key->empty()) {
    auto rows = db.Query("SELECT COUNT(*), SUM(" + hash + ")" + from + ";");
    if (!rows.ok()) return rows.error();
    if (!rows->empty() && (*rows)[0][0]) digest.Rows = std::stoll(*(*rows)[0][0]);
    if (!rows->empty()) addDecimal(digest.Sum, (*rows)[0][1]);
    return digest;
  }

  // Chunk by chunk in key order: the key that ends the next chunk (read
  // from the primary key alone), then the chunk's rows summed; the last
  // chunk is whatever follows the key before it.
  const std::string keys = nameList(*key);
  // One placeholder per key column: a key of two columns gives (?, ?), to be compared with the key
  // as a row value.
  auto marks = [&] {
    std::string m;
    for (size_t i = 0; i < key->size(); ++i) m += m.empty() ? "?" : ", ?";
    return "(" + m + ")";
  }();
  std::vector<std::string> after;  // the key the chunk before ended on; none at first
  // With 45000 rows, the first two passes find the 20000th and 40000th keys and sum 20000 rows
  // each; the third finds no end key and sums the remaining 5000. With exactly 40000 rows the
  // third pass sums an empty range, which adds 0 rows and a NULL sum.
  for (;;) {
    SqlParams params;
    std::string where;
    // The lower bound is strict because the row with that key was already summed in the chunk
    // before.
    if (!after.empty()) {
      where = " WHERE (" + keys + ") > " + marks;
      params.assign(after.begin(), after.end());
    }
    auto end = db.Query("SELECT " + keys + from + where + " ORDER BY " + keys + " LIMIT 1 OFFSET " +
                            std::to_string(kChunkRows - 1) + ";",
                        params);
    if (!end.ok()) return end.error();
    std::vector<std::string> upTo;
    if (!end->empty())
      for (const SqlValue& v : (*end)[0]) upTo.push_back(v.value_or(""));
    SqlParams chunkParams = params;
    std::string chunkWhere = where;
    // The upper bound includes its key. Its values go after those of the lower bound, in the order
    // in which the placeholders appear in the text.
    if (!upTo.empty()) {
      chunkWhere += (where.empty() ? " WHERE (" : " AND (") + keys + ") <= " + marks;
      chunkParams.insert(chunkParams.end(), upTo.begin(), upTo.end());
    }
    auto rows = db.Query("SELECT COUNT(*), SUM(" + hash + ")" + from + chunkWhere + ";", chunkParams);
    if (!rows.ok()) return rows.error();
    if (!rows->empty() && (*rows)[0][0]) digest.Rows += std::stoll(*(*rows)[0][0]);
    if (!rows->empty()) addDecimal(digest.Sum, (*rows)[0][1]);
    // No end key means the sum just made had no upper bound, so it reached the end of the table.
    if (upTo.empty()) break;
    after = std::move(upTo);
  }
  return digest;
}

Result<std::vector<TableDigest>> DigestMirror(DB& db) {
  auto tables = column(db,
                       "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                       "AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME;",
                       {});
  if (!tables.ok()) return tables.error();
  std::vector<TableDigest> digests;
  for (const std::string& table : *tables) {
    // These tables are skipped before any digest query is made for them.
    if (IsSystemTable(table)) continue;
    auto digest = DigestTable(db, table);
    if (!digest.ok()) return digest.error();
    digests.push_back(std::move(*digest));
  }
  return digests;
}

}  // namespace zurt

namespace zurt {

Result<std::optional<std::vector<TableDigest>>> DigestStillMirror(DB& db) {
  auto before = queueMark(db);
  if (!before.ok()) return before.error();
  // Checked before the digests, so a branch with events still to send does not pay for reading its
  // whole mirror.
  if (before->unsent != "0") return std::optional<std::vector<TableDigest>>();
  auto digests = DigestMirror(db);
  if (!digests.ok()) return digests.error();
  auto after = queueMark(db);
  if (!after.ok()) return after.error();
  // A mark of last id 120 with 0 unsent that becomes 121 with 1 unsent shows that an event came in
  // during the reading, so the digests are dropped. This is an empty result, not an error.
  if (!(*after == *before)) return std::optional<std::vector<TableDigest>>();
  return std::optional<std::vector<TableDigest>>(std::move(*digests));
}

// The ordered JSON type keeps the keys in the order they are set here. The digest goes as hex
// text, so a reader that holds JSON numbers as doubles cannot round its 64 bits.
nlohmann::ordered_json DigestDocument(int64_t cursor, const std::vector<TableDigest>& tables) {
  nlohmann::ordered_json doc;
  doc["cursor"] = cursor;
  doc["tablas"] = nlohmann::ordered_json::array();
  for (const TableDigest& t : tables)
    doc["tablas"].push_back({{"tabla", t.Table}, {"filas", t.Rows}, {"digest", t.Hex()}});
  return doc;
}

}  // namespace zurt
