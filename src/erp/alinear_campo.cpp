#include "erp/alinear_campo.h"

#include <cstdint>

namespace zurt {
namespace {

// Types whose values the ERP takes as they come.
bool keepsValue(const std::string& type) {
  return type == "int" || type == "date" || type == "boolean" || type == "decimal" || type == "tinyint";
}

// Characters of a UTF-8 text: every byte that does not continue a sequence.
int64_t characters(const std::string& s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

Error alinearCampo(XmlAttr& attr, const std::string& table, const MapTables& tables) {
  const Column* column = nullptr;
  if (auto t = tables.find(table); t != tables.end()) {
    if (auto c = t->second.find(attr.local); c != t->second.end()) column = &c->second;
  }
  if (!column) return Fail("La columna '" + attr.local + "' de la tabla '" + table + "' no esta en el esquema");
  if (keepsValue(column->Type) || !column->Ralign) return Error();
  int64_t width = characters(attr.value);
  if (width < column->Len) attr.value.insert(0, static_cast<size_t>(column->Len - width), ' ');
  return Error();
}

}  // namespace zurt
