// The plug-in side of the six operations: answers one JSON-RPC request by
// calling the same operation of `Impl`.
//
// Parameter keys match without regard to letter case and unknown keys are
// ignored. A success answers {"result": base64 of the bytes}; an error of the
// operation answers {"error": {"code": -32000, "message": its text}}. Requests
// the plug-in cannot serve get the usual JSON-RPC codes (-32700 unreadable,
// -32600 not a request, -32601 unknown method, -32602 bad parameters). An
// exception escaping `Impl` becomes an error answer; it never ends the plug-in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plugin-interface/event_plugin.h"

namespace zurt {

class EventPluginRPCServer {
 public:
  explicit EventPluginRPCServer(std::shared_ptr<EventPlugin> impl) : Impl(std::move(impl)) {}

  // The response line (without line feed) to one request line; nullopt for
  // a notification (a request without id), which gets no answer.
  std::optional<std::string> HandleLine(std::string_view line) const;

  std::shared_ptr<EventPlugin> Impl;
};

}  // namespace zurt
