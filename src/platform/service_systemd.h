// The Linux service layer over systemd. The unit folder and the systemctl
// command are parameters so tests can use a temp folder and a recording
// script; ControlService uses the defaults.
#pragma once

#include <string>
#include <vector>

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

// The account a packaged service runs as, and the folders it may write.
// With one, the unit runs the service as that user under systemd's
// sandbox: no privileges to gain, the file system read-only but for
// `writablePaths` (a leading "-" lets a folder be missing), no home
// folders, a private /tmp, no capabilities, no devices, and only local and
// Internet sockets.
struct SystemdAccount {
  std::string user;
  std::vector<std::string> writablePaths;
};

// The unit file text for an executable; without an account the service
// runs as root in the system's view, as `zurtsync install` writes it for a
// hand-made installation whose folders nobody has prepared.
std::string SystemdUnit(const ServiceConfig& cfg, const std::string& executable,
                        const SystemdAccount* account = nullptr);

}  // namespace zurt
