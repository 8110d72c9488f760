// A minimal worker for the tests: starts the plug-in given as the first
// argument for a location whose DBF directory is the second, prints
// "plugin PID" and then idles until a signal ends it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "plugin-interface/location_plugin.h"
#include "plugin-interface/rpc_client.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto plugin = zurt::StartLocationPlugin("prueba", argv[1], argv[2], zurt::ConfigMYSQL{});
  if (!plugin.ok()) {
    std::printf("error %s\n", plugin.error().message().c_str());
    return 1;
  }
  auto* client = static_cast<zurt::EventPluginRPCClient*>(plugin->get());
  std::printf("plugin %d\n", client->client->Pid());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
