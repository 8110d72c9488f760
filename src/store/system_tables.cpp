/*
 * Looks a table name up in kSystemTables without regard to letter case, and words the refusal for
 * a match.
 */
#include "store/system_tables.h"

#include "base/ascii.h"

namespace zurt {

bool IsSystemTable(std::string_view table) {
  for (std::string_view own : kSystemTables)
    if (EqualFold(table, own)) return true;
  return false;
}

std::string SystemTableRefused(std::string_view table) {
  return "La tabla '" + std::string(table) + "' es de zurtsync, no del ERP: ningun evento puede modificarla";
}

}  // namespace zurt
