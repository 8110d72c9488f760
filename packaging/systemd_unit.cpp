// zurtsync-systemd-unit PATH [--user USER [--writable FOLDER]...]: prints
// the systemd unit for the service program at PATH. Without --user it is
// the unit that `zurtsync install` writes; the Debian package ships the one
// with its service user and the folders that user writes.
#include <cstdio>
#include <string>

#include "platform/service_systemd.h"
#include "supervisor/program.h"

int main(int argc, char** argv) {
  const char* usage = "uso: zurtsync-systemd-unit RUTA-DE-zurtsync [--user USUARIO [--writable CARPETA]...]\n";
  if (argc < 2) {
    std::fputs(usage, stderr);
    return 2;
  }
  zurt::SystemdAccount account;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg != "--user" && arg != "--writable") || i + 1 == argc) {
      std::fputs(usage, stderr);
      return 2;
    }
    (arg == "--user" ? account.user : account.writablePaths.emplace_back()) = argv[++i];
  }
  if (account.user.empty() && !account.writablePaths.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  const zurt::SystemdAccount* chosen = account.user.empty() ? nullptr : &account;
  std::fputs(zurt::SystemdUnit(zurt::kServiceConfig, argv[1], chosen).c_str(), stdout);
  return 0;
}
