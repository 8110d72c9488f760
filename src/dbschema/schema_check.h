// Schema documents are data: what a document may bring into DDL.
//
// A schema document comes from outside (the cloud, or the copy of its last
// answer), so none of its texts reaches SQL as written. Each element is
// checked and rewritten in a canonical form, or refused:
//   table and column names  plain identifiers (identifier.h);
//   index names             plain identifiers; "primary" is the primary key;
//   type                    one of kColumnTypes, in any letter case;
//   len, dec                char 1-255, varchar 1-16383, decimal 1-65 with
//                           dec 0-30 and not above len; other types 0-65535
//                           (the ERP bridge pads to len) and dec 0-30;
//   extra                   any of UNSIGNED (numeric types), NULL or
//                           NOT NULL, DEFAULT followed by NULL, a number or
//                           a '...' literal (no quotes, backslashes or
//                           control characters, at most 255 bytes), and
//                           AUTO_INCREMENT (integer types), each at most
//                           once, keywords in any letter case; written back
//                           in that order, upper case, one space apart;
//   index flds              a comma list of plain identifiers, backticks
//                           optional; written back as `a`,`b`.
// zurtsync's own tables (system_tables.h) are defined by the program
// (own_tables.h): a document's entry for one is left out without a word.
// A refused element (a column, an index, a whole table whose name is not
// plain) is left out, with one refusal naming the table, the element and
// the reason; the rest of the document stays.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "dbschema/dbschema.h"

namespace zurt {

inline constexpr std::array<std::string_view, 28> kColumnTypes = {
    "tinyint",  "smallint", "mediumint",  "int",       "integer",  "bigint", "decimal",
    "float",    "double",   "bit",        "bool",      "boolean",  "char",   "varchar",
    "tinytext", "text",     "mediumtext", "longtext",  "tinyblob", "blob",   "mediumblob",
    "longblob", "date",     "datetime",   "timestamp", "time",     "year",   "json",
};

struct CheckedSchema {
  DBSchema schema;                    // what may be applied, in canonical form
  std::vector<std::string> refusals;  // one message per element left out
};

CheckedSchema CheckSchema(const DBSchema& document);

// The canonical form of one column's extra text for `type`, or why it is refused.
Result<std::string> CanonicalExtra(std::string_view type, std::string_view extra);

// The canonical form of an index's column list, or why it is refused.
Result<std::string> CanonicalIndexFields(std::string_view flds);

}  // namespace zurt
