// The host side of the six plug-in operations: each one is a call of the
// matching "Plugin.*" method on the plug-in process's connection. Records
// cross as JSON objects with their field names as keys and bytes as base64;
// a success answers base64 bytes, a failure an error message that becomes
// this call's error exactly. No lock is needed here: the connection accepts
// concurrent calls. The client owns the connection, so the plug-in process
// lives as long as the client.
#pragma once

#include <memory>

#include "plugin-interface/event_plugin.h"
#include "plugin-interface/plugin_host.h"

namespace zurt {

class EventPluginRPCClient : public EventPlugin {
 public:
  explicit EventPluginRPCClient(std::shared_ptr<PluginHost> client) : client(std::move(client)) {}

  Result<std::string> PostEventoActivex(const EventPluginArgs& args) override;
  Result<std::string> PostEventoMySql(const EventPluginArgs& args) override;
  Result<std::string> PreEventoActivex(const EventPluginArgs& args) override;
  Result<std::string> PreEventoMySql(const EventPluginArgs& args) override;
  Result<std::string> SetConfigActivex(const std::string& dirDBF) override;
  Result<std::string> SetConfigMySQL(const ConfigMYSQL& config) override;

  std::shared_ptr<PluginHost> client;
};

}  // namespace zurt
