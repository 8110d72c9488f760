// How a mirror table takes the records of its DBF file: the columns the two
// share (names matched without regard to case; DBF fields the mirror lacks
// are left out, mirror columns the DBF lacks keep their defaults), and each
// record's values in the form the mirror's column types give back:
//   text columns    the value without the blanks around it, as events carry
//                   it (right-aligned keys included)
//   numeric         the number rounded to the column's scale ("1500.50");
//                   blank: 0, or NULL where the column allows it
//   date, datetime  "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss"; blank: NULL
//   logical         1 or 0
// A seed inserts these values and verify compares them with what the
// mirror holds, so both sides of a comparison read alike.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "seed/mirror_tables.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

class DbfRows {
 public:
  // Fails when a column of the table's primary key has no field in the
  // DBF: its rows could not be told apart.
  static Result<DbfRows> For(const MirrorTable& table, const DbfTable& dbf);

  // Positions in the table's Columns of the columns loaded, in order.
  const std::vector<size_t>& Columns() const { return columns_; }

  // The record's values for Columns(), in order, into `out` (its storage
  // reused). Fails on a value the column cannot hold, naming the file, the
  // record and the column.
  Error Convert(const DbfRecord& rec, std::vector<SqlValue>& out) const;

 private:
  struct Source {
    size_t field;  // position in the DBF record
    const MirrorColumn* column;
  };
  std::filesystem::path path_;
  std::vector<size_t> columns_;
  std::vector<Source> sources_;
};

// `number` (digits with an optional sign, point and exponent) rounded half
// away from zero to `scale` digits after the point, written as the server
// writes a decimal of that scale. False when it is not a number.
bool DecimalText(std::string_view number, int scale, std::string& out);

}  // namespace zurt
