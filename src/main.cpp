// zurtsync: the service program. With no argument it runs as the service
// and keeps the two workers running; with an argument it carries out that
// verb (supervisor/commands.h): a service control verb (install, uninstall,
// start, stop, restart) or an operator's verb (status, park, parked, requeue).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/service.h"
#include "supervisor/commands.h"
#include "supervisor/program.h"
#include "utils/errors.h"
#include "utils/log.h"

int main(int argc, char** argv) {
  if (argc > 1) return zurt::RunCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  zurt::EnsureLogDir();
  int status = 0;
  zurt::RecoverError([&] {
    zurt::program prg;
    zurt::Error err = zurt::RunService(zurt::kServiceConfig, prg);
    if (!err.ok()) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      status = 1;
    }
  });
  return status;
}
