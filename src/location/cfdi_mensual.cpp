#include "location/cfdi_mensual.h"

namespace zurt {

// Anchors are redundant under regex_match but keep the pattern safe for
// callers that use regex_search.
const std::regex regexCfdiMensual("^cfdi[0-9]{4}$");

bool IsCfdiMensual(const std::string& table) { return std::regex_match(table, regexCfdiMensual); }

}  // namespace zurt
