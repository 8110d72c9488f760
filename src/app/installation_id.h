// The installation's id: a random text that tells this installation (its
// folder: configuration, ./logs, ./status) apart from any other that uses
// the same MySQL server.
//
// It lives in the file `instalacion.id` in the installation's folder, the
// workers' working directory beside the configuration. The first worker to
// need it creates it; workers that start at the same moment agree on one
// id, since the file is created in one step that only one of them can win
// (CreateFileOnce). Once made it never changes: each location's database
// records it as its owner (location/database_owner.h).
//
//   Result<std::string> id = LoadInstallationID(".");
//
// In a running worker, App::InstallationID() and Location::InstallationID
// hold the id loaded at start.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace zurt {

inline constexpr const char* kInstallationIDFile = "instalacion.id";

// The id kept in DIR/instalacion.id, creating the file with a fresh id when
// it is missing. A file that exists but holds no usable id is an error, not
// a reason to make a new id: the databases this installation owns know it
// by the old one.
Result<std::string> LoadInstallationID(const std::string& dir);

// The id kept in DIR/instalacion.id, nullopt when there is no such file (an
// installation whose workers never started); never creates it. For the
// operator's commands, which act on an installation and must not give it an id.
Result<std::optional<std::string>> ReadInstallationID(const std::string& dir);

}  // namespace zurt
