#include "dbschema/cfdi_mensual.h"

namespace zurt {

// A plain loop rather than a regular expression: the applier asks for every
// action it runs.
bool IsCfdiMensual(std::string_view table) {
  if (table.size() != 8 || table.substr(0, 4) != "cfdi") return false;
  for (char c : table.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace zurt
