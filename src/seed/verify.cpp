/*
 * Compares each chosen mirror table with its DBF file and reports the rows found on one side only
 * and the rows that differ. The live DBF records are read first into an in-memory map of digests,
 * then the mirror is read page by page and each of its rows is struck off that map. What stays in
 * the map is only in the DBF. Tables with a primary key are matched by key, the others by the
 * digest of the whole row, so there a changed row shows up as one row missing on each side. A
 * second pass over the DBF names the differing columns.
 */
#include "seed/verify.h"

#include <algorithm>
#include <unordered_map>

#include "base/ascii.h"
#include "dbf/dbf_table.h"
#include "seed/dbf_rows.h"
#include "seed/mirror_tables.h"
#include "seed/seed.h"

namespace zurt {
namespace {

constexpr size_t kPage = 5000;  // mirror rows read per query

// FNV-1a over the values, each with a tag that tells NULL from "".
uint64_t digest(const std::vector<SqlValue>& values) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
  for (const SqlValue& v : values) {
    mix(v ? 1 : 0);
    if (v)
      for (char c : *v) mix(static_cast<unsigned char>(c));
    // Closes each value so that its boundary counts: without it and the tag, ("ab","c") and
    // ("a","bc") would mix the same bytes.
    mix(0xFF);
  }
  return h;
}

// Values {"7","x",NULL} with `at` {0,2} give "7 / NULL". The text serves both as map key and as
// the key shown in the report, so both sides must build it from the same positions.
std::string joined(const std::vector<SqlValue>& values, const std::vector<size_t>& at) {
  std::string out;
  for (size_t i = 0; i < at.size(); ++i) {
    if (i) out += " / ";
    out += values[at[i]].value_or("NULL");
  }
  return out;
}

// The count goes on after the list of keys is full, so it remains the true total.
void note(VerifyKind& kind, const std::string& key) {
  if (kind.Keys.size() < kVerifyFirstKeys) kind.Keys.push_back(key);
  ++kind.Count;
}

struct DbfSide {
  uint64_t digest;
  uint32_t record;
  // With a key it is 1 until a mirror row matches, then 0.
  int64_t count;  // rows of this digest still unmatched (tables without key)
};

class TableCheck {
 public:
  TableCheck(DB& db, const MirrorTable& table, const std::filesystem::path& dbf) : db_(db), table_(table) {
    result_.Table = table.Name;
    result_.Dbf = dbf;
    result_.HasKey = !table.Key.empty();
  }

  Result<VerifyTable> Run() {
    Result<std::unique_ptr<DbfTable>> file = DbfTable::Open(result_.Dbf);
    if (!file.ok()) return file.error();
    Result<DbfRows> rows = DbfRows::For(table_, **file);
    if (!rows.ok()) return rows.error();
    rows_.emplace(std::move(*rows));
    // Key positions refer to the table's columns, while converted rows and query results hold just
    // the loaded ones. With loaded columns {0,2,3} and key {2}, keyAt_ is {1}. A key column has to
    // be among the loaded ones, or the index would fall past the end of the row.
    for (size_t k : table_.Key)
      keyAt_.push_back(static_cast<size_t>(std::find(rows_->Columns().begin(), rows_->Columns().end(), k) -
                                           rows_->Columns().begin()));
    for (size_t i = 0; i < rows_->Columns().size(); ++i) allAt_.push_back(i);
    // The order matters: the mirror pass uses up the counts the DBF pass made, the leftovers are
    // known only after it, and the last step fills in the entries of Different it created.
    if (Error err = readDbf(**file); !err.ok()) return err;
    if (Error err = readMirror(); !err.ok()) return err;
    finishOnlyInDbf();
    if (Error err = explainDifferences(); !err.ok()) return err;
    return result_;
  }

 private:
  Error readDbf(DbfTable& file) {
    DbfRecord rec;
    std::vector<SqlValue> values;
    for (;;) {
      Result<bool> more = file.Next(rec);
      if (!more.ok()) return more.error();
      if (!*more) return {};
      if (rec.Deleted) continue;
      if (Error err = rows_->Convert(rec, values); !err.ok()) return err;
      ++result_.DbfRows;
      const uint64_t d = digest(values);
      const std::string key = result_.HasKey ? joined(values, keyAt_) : std::to_string(d);
      // The first record of a key stays in the map and is the one compared with the mirror.
      auto [it, added] = dbf_.try_emplace(key, DbfSide{d, rec.Number, 1});
      if (added) continue;
      if (result_.HasKey) duplicates_.push_back(rec.Number);  // a second row of one key can only be in the DBF
      else ++it->second.count;
    }
  }

  std::string selectPage(bool after) const {
    std::string cols, order;
    for (size_t i = 0; i < rows_->Columns().size(); ++i)
      cols += (i ? "," : "") + QuoteIdent(table_.Columns[rows_->Columns()[i]].Name);
    const std::vector<size_t>& by = result_.HasKey ? table_.Key : rows_->Columns();
    std::string keys, marks;
    for (size_t i = 0; i < by.size(); ++i) {
      // Without a key, rows equal under the collation ('a' and 'A') would be
      // ties that pages by offset may order differently from one query to
      // the next: their bytes order them.
      const std::string col = QuoteIdent(table_.Columns[by[i]].Name);
      keys += (i ? "," : "") + (result_.HasKey ? col : "CAST(" + col + " AS BINARY)");
      marks += i ? ",?" : "?";
    }
    std::string sql = "SELECT " + cols + " FROM " + QuoteIdent(table_.Name);
    // For a key (a,b) the next page asks for (a,b) > (?,?) in the same order as ORDER BY, so it
    // begins right after the last row read.
    if (after) sql += " WHERE (" + keys + ") > (" + marks + ")";
    sql += " ORDER BY " + keys + " LIMIT " + std::to_string(kPage);
    if (!result_.HasKey) sql += " OFFSET ?";
    return sql;
  }

  // The mirror a page at a time: after the last key read (keyset), or by
  // offset for a table without a key.
  Error readMirror() {
    SqlParams last;
    int64_t offset = 0;
    for (;;) {
      const bool after = result_.HasKey && !last.empty();
      SqlParams params = after ? last : SqlParams{};
      if (!result_.HasKey) params.push_back(std::to_string(offset));
      Result<std::vector<SqlRow>> page = db_.Query(selectPage(after), params);
      if (!page.ok()) return Fail(table_.Name + ": " + page.error().message());
      for (SqlRow& row : *page) compare(row);
      // A short page is the last. A table of exactly 10000 rows takes a third query, which returns
      // none.
      if (page->size() < kPage) return {};
      offset += static_cast<int64_t>(page->size());
      last.clear();
      // Taken in the order of table_.Key, which is the order of the marks in selectPage.
      for (size_t k : keyAt_) last.push_back(page->back()[k]);
    }
  }

  void compare(const SqlRow& row) {
    ++result_.MirrorRows;
    const uint64_t d = digest(row);
    if (!result_.HasKey) {
      auto it = dbf_.find(std::to_string(d));
      // Equal rows are matched by number: three copies in the DBF against two in the mirror leave
      // a count of 1 for finishOnlyInDbf.
      if (it != dbf_.end() && it->second.count > 0) --it->second.count;
      else note(result_.OnlyInMirror, joined(row, allAt_));
      return;
    }
    const std::string key = joined(row, keyAt_);
    auto it = dbf_.find(key);
    if (it == dbf_.end() || it->second.count == 0) {
      note(result_.OnlyInMirror, key);
      return;
    }
    // Struck off before the digests are compared, so a row that differs isn't also reported as
    // only in the DBF.
    it->second.count = 0;
    if (it->second.digest == d) return;
    if (result_.Different.size() < kVerifyFirstKeys) {
      result_.Different.push_back({key, {}});
      // Grows together with result_.Different: explainDifferences relies on both having the same
      // index.
      differing_.push_back({it->second.record, row});
    }
    ++result_.DifferentCount;
  }

  void finishOnlyInDbf() {
    std::vector<std::pair<uint32_t, std::string>> left;
    for (const auto& [key, side] : dbf_) {
      // For a table without a key, leftover copies all carry the number of the first record with
      // that digest.
      for (int64_t i = 0; i < side.count; ++i)
        left.emplace_back(side.record, result_.HasKey ? key : "registro " + std::to_string(side.record));
    }
    for (uint32_t record : duplicates_)
      left.emplace_back(record, "registro " + std::to_string(record) + " (llave repetida)");
    // The map has no useful order; sorting by record number makes the keys that note() keeps the
    // earliest ones in the file.
    std::sort(left.begin(), left.end());
    for (const auto& [record, key] : left) note(result_.OnlyInDbf, key);
  }

  // The columns that differ in the first rows found different: their DBF
  // records read again.
  Error explainDifferences() {
    // The first pass kept only digests of the DBF rows, so their values must be read again. The
    // scan stops once each kept difference has been found.
    if (differing_.empty()) return {};
    Result<std::unique_ptr<DbfTable>> file = DbfTable::Open(result_.Dbf);
    if (!file.ok()) return file.error();
    DbfRecord rec;
    std::vector<SqlValue> values;
    size_t found = 0;
    while (found < differing_.size()) {
      Result<bool> more = (*file)->Next(rec);
      if (!more.ok()) return more.error();
      if (!*more) break;
      for (size_t i = 0; i < differing_.size(); ++i) {
        if (differing_[i].first != rec.Number) continue;
        if (Error err = rows_->Convert(rec, values); !err.ok()) return err;
        for (size_t c = 0; c < values.size(); ++c)
          if (values[c] != differing_[i].second[c])
            result_.Different[i].Columns.push_back(
                {table_.Columns[rows_->Columns()[c]].Name, values[c], differing_[i].second[c]});
        ++found;
      }
    }
    return {};
  }

  DB& db_;
  const MirrorTable& table_;
  VerifyTable result_;
  std::optional<DbfRows> rows_;
  std::vector<size_t> keyAt_, allAt_;  // positions within the loaded columns
  std::unordered_map<std::string, DbfSide> dbf_;
  std::vector<uint32_t> duplicates_;
  std::vector<std::pair<uint32_t, SqlRow>> differing_;  // DBF record and mirror row of Different
};

}  // namespace

// Results follow the order of the mirror's table list, not that of `tables`. A table without a DBF
// file is an error when tables were named, and is passed over when the list is empty. The first
// failure ends the run without results.
Result<std::vector<VerifyTable>> VerifyMirror(DB& db, const std::filesystem::path& dirdbf,
                                              const std::vector<std::string>& tables) {
  Result<std::vector<MirrorTable>> mirror = ListMirrorTables(db);
  if (!mirror.ok()) return mirror.error();
  std::vector<VerifyTable> out;
  for (const std::string& wanted : tables) {
    bool known = false;
    for (const MirrorTable& t : *mirror) known |= EqualFold(t.Name, wanted);
    if (!known) return Fail("la tabla " + wanted + " no esta en el espejo");
  }
  for (const MirrorTable& t : *mirror) {
    bool chosen = tables.empty();
    for (const std::string& wanted : tables) chosen |= EqualFold(t.Name, wanted);
    if (!chosen) continue;
    const std::filesystem::path dbf = FindDbfFile(dirdbf, t.Name);
    if (dbf.empty()) {
      if (!tables.empty()) return Fail("la tabla " + t.Name + " no tiene archivo DBF en " + dirdbf.string());
      continue;
    }
    Result<VerifyTable> one = TableCheck(db, t, dbf).Run();
    if (!one.ok()) return one.error();
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace zurt
