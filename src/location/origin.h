// Where an event being processed comes from: this location's ERP (and the
// events derived from it) or another branch, through the cloud. Texts that
// name it (the event log, the plug-in hooks' "TipoProcesamiento") spell it
// "local" and "remoto".
#pragma once

#include <string_view>

namespace zurt {

enum class Origin { Local, Remote };

constexpr std::string_view OriginText(Origin origin) { return origin == Origin::Remote ? "remoto" : "local"; }

}  // namespace zurt
