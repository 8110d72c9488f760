// The SDK entry for plug-in authors: implement EventPlugin and hand it to
// Serve from main.
//
//   int main() { return zurt::Serve(std::make_shared<MyPlugin>()); }
//
// Serve checks that the host started the program (the EVENT_PLUGIN cookie
// and protocol version 2 among PLUGIN_PROTOCOL_VERSIONS); otherwise it
// writes why to standard error and returns 1. It then takes the standard
// streams for the protocol (what the plug-in prints goes to standard error,
// which the host logs), writes the handshake line and serves each request on
// a thread of its own, so operations run concurrently. When the host closes
// the plug-in's standard input Serve returns 0 once the calls in flight are
// done; calls still running after two seconds are abandoned and the process
// ends at once, so a plug-in never outlives its host.
#pragma once

#include <memory>

#include "plugin-interface/event_plugin.h"

namespace zurt {

int Serve(std::shared_ptr<EventPlugin> impl);

}  // namespace zurt
