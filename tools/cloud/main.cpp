// zurtsync-cloud: the reference cloud sync service for the demo, local
// development and the tests. See --help and tools/cloud/sync_service.h.
#include <cstdio>
#include <string>
#include <vector>

#include "cloud_server.h"
#include "options.h"
#include "platform/signals.h"
#include "utils/db_mysql.h"
#include "utils/log.h"

int main(int argc, char** argv) {
  using namespace zurt::cloud;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = ParseOptions(args);
  if (!options.ok()) {
    std::fprintf(stderr, "zurtsync-cloud: %s\n", options.error().message().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  zurt::EnsureLogDir();
  // The cloud serves every branch at once, with many threads per listener:
  // a wider budget than a branch worker's.
  zurt::SetMySQLMaxConns(50);

  auto service = BuildService(*options);
  if (!service.ok()) {
    std::fprintf(stderr, "zurtsync-cloud: %s\n", service.error().message().c_str());
    return 1;
  }
  CloudServer server(*options, std::move(*service));
  if (auto err = server.Start(); !err.ok()) {
    std::fprintf(stderr, "zurtsync-cloud: %s\n", err.message().c_str());
    return 1;
  }
  for (const auto& address : server.Addresses()) std::printf("zurtsync-cloud escuchando en %s\n", address.c_str());
  std::fflush(stdout);

  int sig = zurt::WaitForTerminationSignal();
  std::printf("zurtsync-cloud: senal %d, deteniendo\n", sig);
  std::fflush(stdout);
  server.Stop();
  return 0;
}
