// The Linux service layer over systemd. The unit folder and the systemctl
// command are parameters so tests can use a temp folder and a recording
// script; ControlService uses the defaults.
#pragma once

#include <string>

#include "platform/service.h"

namespace zurt {

struct SystemdOptions {
  std::string unitDir = "/etc/systemd/system";
  std::string systemctl = "systemctl";  // found on PATH when it has no slash
  std::string executable;               // empty: the running executable
};

// install: writes <unitDir>/<name>.service (description, the executable with
// no arguments, its folder as working directory) and enables it; when
// systemctl fails (or is missing) the file is removed again;
// uninstall: disables it and removes the file; start, stop, restart:
// systemctl with the unit. Other verbs: "Unknown action <verb>".
Error ControlSystemdService(const ServiceConfig& cfg, const std::string& action, const SystemdOptions& opt);

// The unit file text for an executable.
std::string SystemdUnit(const ServiceConfig& cfg, const std::string& executable);

}  // namespace zurt
