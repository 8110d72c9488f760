// zurtsync: the service program. With no argument it runs as the service
// and keeps the two workers running; with an argument it carries out that
// service control verb (install, uninstall, start, stop, restart).
#include <cstdio>

#include "platform/service.h"
#include "supervisor/program.h"
#include "utils/errors.h"
#include "utils/log.h"

int main(int argc, char** argv) {
  zurt::EnsureLogDir();
  int status = 0;
  zurt::RecoverError([&] {
    if (argc > 1) {
      zurt::Error err = zurt::ControlService(zurt::kServiceConfig, argv[1]);
      if (!err.ok()) {
        zurt::ReportError(err);
        status = 1;
      }
      return;
    }
    zurt::program prg;
    zurt::Error err = zurt::RunService(zurt::kServiceConfig, prg);
    if (!err.ok()) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      status = 1;
    }
  });
  return status;
}
