/*
 * Builds the program's own table definition on the first call and returns that same object
 * afterwards; index columns carry their backticks because Flds is SQL text.
 */
#include "dbschema/own_tables.h"

namespace zurt {

const DBSchema& OwnTables() {
  static const DBSchema kOwn{{Table{
      "eventosv2",
      {
          Column{"id", "bigint", 0, 0, "NOT NULL AUTO_INCREMENT"},
          Column{"xml", "longtext", 0, 0, "NOT NULL"},
          Column{"processed", "int", 0, 0, "NOT NULL DEFAULT 0"},
          Column{"sent", "int", 0, 0, "NOT NULL DEFAULT 0"},
      },
      {Index{"primary", "`id`"}, Index{"processed", "`processed`"}, Index{"sent", "`sent`"}},
  }}};
  return kOwn;
}

}  // namespace zurt
