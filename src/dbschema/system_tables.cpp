/*
 * Tells zurtsync's own tables from the ERP's by name alone, without consulting kSystemTables.
 */
#include "dbschema/system_tables.h"

#include "base/ascii.h"

namespace zurt {

bool IsSystemTable(std::string_view table) {
  constexpr std::string_view kPrefix = "eventos_";
  // The strict size test leaves a bare "eventos_" out, while "eventos_x" matches.
  return EqualFold(table, "eventosv2") ||
         (table.size() > kPrefix.size() && EqualFold(table.substr(0, kPrefix.size()), kPrefix));
}

std::string SystemTableRefused(std::string_view table) {
  return "La tabla '" + std::string(table) + "' es de zurtsync, no del ERP: ningun evento puede modificarla";
}

}  // namespace zurt
