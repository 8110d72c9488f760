// systemd flavour of the service wrapper. systemd itself reports the
// service states, so running the service is the interactive mode: Start,
// wait for SIGINT/SIGTERM (systemctl stop sends SIGTERM), Stop.
#include "platform/service_systemd.h"

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/signals.h"

namespace zurt {
namespace fs = std::filesystem;

namespace {

// The sandbox of a packaged service (see SystemdAccount). Each line keeps
// something the service never does; together they leave it its folders,
// its sockets and its child processes (the workers and the plug-ins).
std::string Sandbox(const SystemdAccount& account) {
  std::string writable;
  for (const std::string& path : account.writablePaths) writable += (writable.empty() ? "" : " ") + path;
  return "User=" + account.user +
         "\n"
         "Group=" +
         account.user +
         "\n"
         "UMask=0077\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=" +
         writable +
         "\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateMounts=yes\n"
         "DevicePolicy=closed\n"
         "CapabilityBoundingSet=\n"
         "AmbientCapabilities=\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "ProcSubset=pid\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n";
}

}  // namespace

std::string SystemdUnit(const ServiceConfig& cfg, const std::string& executable, const SystemdAccount* account) {
  std::string dir = fs::path(executable).parent_path().string();
  return "[Unit]\n"
         "Description=" +
         cfg.description +
         "\n"
         "Wants=network-online.target\n"
         "After=network-online.target mariadb.service\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         executable +
         "\n"
         "WorkingDirectory=" +
         dir +
         "\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=30\n"
         "Restart=on-failure\n"
         "RestartSec=5\n" +
         (account ? Sandbox(*account) : std::string()) +
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

namespace {

Error Systemctl(const SystemdOptions& opt, std::vector<std::string> args) {
  auto child = StartProcess({opt.systemctl, std::move(args), {}, "", Stdio::Null, Stdio::Inherit, Stdio::Inherit});
  if (!child.ok()) return child.error();
  auto code = (*child)->Wait();
  if (!code.ok()) return code.error();
  if (*code != 0) return Fail(opt.systemctl + ": exit status " + std::to_string(*code));
  return {};
}

}  // namespace

Error ControlSystemdService(const ServiceConfig& cfg, const std::string& action, const SystemdOptions& opt) {
  const std::string unit = cfg.name + ".service";
  const fs::path unitPath = fs::path(opt.unitDir) / unit;
  Error err;
  if (action == "install") {
    std::string exe = opt.executable;
    if (exe.empty()) {
      auto path = ExecutablePath();
      if (!path.ok()) return ControlFailure(cfg, action, path.error().message());
      exe = *path;
    }
    std::error_code ec;
    if (fs::exists(unitPath, ec)) return ControlFailure(cfg, action, "Init already exists: " + unitPath.string());
    std::ofstream out(unitPath, std::ios::trunc);
    out << SystemdUnit(cfg, exe);
    out.close();
    if (!out) return ControlFailure(cfg, action, "cannot write " + unitPath.string());
    err = Systemctl(opt, {"daemon-reload"});
    if (err.ok()) err = Systemctl(opt, {"enable", unit});
    if (!err.ok()) {
      // Leave the machine as it was: no unit that systemd was never told
      // about (no systemd at all, or enable refused).
      fs::remove(unitPath, ec);
      (void)Systemctl(opt, {"daemon-reload"});  // best effort: the error above is the one to report
    }
  } else if (action == "uninstall") {
    err = Systemctl(opt, {"disable", unit});
    std::error_code ec;
    fs::remove(unitPath, ec);
    if (ec) err = Fail(ec.message());
    Error reload = Systemctl(opt, {"daemon-reload"});
    if (err.ok()) err = reload;
  } else if (action == "start" || action == "stop" || action == "restart") {
    err = Systemctl(opt, {action, unit});
  } else {
    return ControlFailure(cfg, action, "Unknown action " + action);
  }
  if (!err.ok()) return ControlFailure(cfg, action, err.message());
  return {};
}

Error ControlService(const ServiceConfig& cfg, const std::string& action) {
  return ControlSystemdService(cfg, action, SystemdOptions{});
}

Error RunService(const ServiceConfig& cfg, ServiceProgram& program) {
  Error err = program.Start();
  if (!err.ok()) return err;
  WaitForTerminationSignal();
  return program.Stop();
}

}  // namespace zurt
