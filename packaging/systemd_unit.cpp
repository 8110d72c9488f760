// zurtsync-systemd-unit PATH: prints the systemd unit that `zurtsync install`
// writes for the service program at PATH. The Debian package ships this
// text, so the packaged service and a hand-installed one are the same unit.
#include <cstdio>

#include "platform/service_systemd.h"
#include "supervisor/program.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("uso: zurtsync-systemd-unit RUTA-DE-zurtsync\n", stderr);
    return 2;
  }
  std::fputs(zurt::SystemdUnit(zurt::kServiceConfig, argv[1]).c_str(), stdout);
  return 0;
}
