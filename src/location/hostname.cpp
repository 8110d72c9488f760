/*
 * Runs HostName() during static initialisation, so other static initialisers cannot rely on
 * hostName.
 */
#include "location/hostname.h"

#include "platform/system.h"

namespace zurt {

const std::string hostName = HostName();

}  // namespace zurt
