// Whole-file reads for the service's inputs (registry, schemas, MySQL
// settings), with messages that say which input failed and why.
#pragma once

#include <string>
#include <string_view>

#include "utils/errors.h"

namespace zurt::cloud {

// The bytes of `path`. `what` names the input in the error text, e.g.
// "registro de sucursales": "registro de sucursales: no existe el archivo X".
Result<std::string> ReadTextFile(const std::string& path, std::string_view what);

}  // namespace zurt::cloud
