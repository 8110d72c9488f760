// Module-private to erp/ (activex and its tests): how one key or field
// value of an event is aligned for the ERP. A column whose type is not
// "int", "date", "boolean", "decimal" or "tinyint" and that is marked Ralign
// is right-aligned in Len characters (padded with blanks, a longer value
// left whole; the width counts UTF-8 characters). A column missing from
// `tables` is an error.
#pragma once

#include <string>

#include "dbschema/map_tables.h"
#include "events/events.h"
#include "utils/errors.h"

namespace zurt {

Error alinearCampo(XmlAttr& attr, const std::string& table, const MapTables& tables);

}  // namespace zurt
