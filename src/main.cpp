// zurtsync: the service program. With no argument it runs as the service
// and keeps the two workers running; with an argument it carries out that
// verb: a service control verb (install, uninstall, start, stop, restart),
// version, or help. The verbs are listed in supervisor/verbs.h.
#include <cstdio>
#include <string>

#include "platform/service.h"
#include "supervisor/program.h"
#include "supervisor/verbs.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace {

int RunVerb(const std::string& verb) {
  if (verb == "help" || verb == "--help" || verb == "-h") {
    std::fputs(zurt::VerbList().c_str(), stdout);
    return 0;
  }
  if (verb == "version" || verb == "--version") {
    std::fputs(ZURT_VERSION "\n", stdout);
    return 0;
  }
  zurt::EnsureLogDir();
  zurt::Error err = zurt::ControlService(zurt::kServiceConfig, verb);
  if (err.ok()) return 0;
  zurt::CtlError(err);
  if (!zurt::IsVerb(verb)) {
    std::fflush(stdout);
    std::fputs(zurt::VerbList().c_str(), stderr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  zurt::RecoverError([&] {
    if (argc > 1) {
      status = RunVerb(argv[1]);
      return;
    }
    zurt::EnsureLogDir();
    zurt::program prg;
    zurt::Error err = zurt::RunService(zurt::kServiceConfig, prg);
    if (!err.ok()) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      status = 1;
    }
  });
  return status;
}
