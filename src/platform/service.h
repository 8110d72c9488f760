// The service wrapper: runs the supervisor as a system service and carries
// the control verbs install, uninstall, start, stop and restart.
// Windows: the Service Control Manager (service_windows.cpp). Linux: systemd
// (service_systemd.cpp; see service_systemd.h for its parameters).
#pragma once

#include <string>

#include "base/error.h"

namespace zurt {

struct ServiceConfig {
  std::string name;         // "ZURTSYNC"
  std::string displayName;  // "ZURT Sync"
  std::string description;  // "Servidor ZURT SYNC"
};

// What the wrapper drives: Start returns at once, Stop returns when the
// service's work has ended.
class ServiceProgram {
 public:
  virtual ~ServiceProgram() = default;
  virtual Error Start() = 0;
  virtual Error Stop() = 0;
};

// Runs the program: under the service manager with its state reports when
// the manager started us, otherwise interactively (Start, wait for Ctrl+C or
// a termination request, Stop).
Error RunService(const ServiceConfig& cfg, ServiceProgram& program);

// Carries out one control verb. Failures read
// "Failed to <action> <display name>: <reason>"; an unknown verb's reason is
// "Unknown action <action>".
Error ControlService(const ServiceConfig& cfg, const std::string& action);

// The shared wording of a control failure.
inline Error ControlFailure(const ServiceConfig& cfg, const std::string& action, const std::string& reason) {
  return Fail("Failed to " + action + " " + cfg.displayName + ": " + reason);
}

}  // namespace zurt
