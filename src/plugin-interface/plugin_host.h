// The host side of one plug-in process: starts it, checks its handshake,
// carries JSON-RPC calls to it and ends it.
//
//   auto host = std::make_shared<PluginHost>(PluginCommand{path, {dirDBF}});
//   if (Error e = host->Connect()) ...;            // start + handshake
//   Result<nlohmann::json> r = host->Call("Plugin.PreEventoMySql", params);
//
// The process is started directly (no shell) with the host's environment plus
// the two handshake variables, its standard input and output as pipes and its
// standard error forwarded line by line to standard output through the
// "plugin" logger. Calls may come from any number of threads at once: each
// gets its own id and one reader thread hands every response to its caller.
// Calls have no time limit. Once the process has ended or the connection is
// lost, every pending and later call fails at once with the same error.
// Destroying the host closes the plug-in's standard input and kills it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin-interface/protocol.h"
#include "utils/errors.h"

namespace zurt {

struct PluginCommand {
  std::string program;  // used as given; a relative path is taken from the working directory
  std::vector<std::string> args;
};

class PluginHost {
 public:
  explicit PluginHost(PluginCommand command);  // nothing is started yet
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Starts the process and waits at most `handshakeLimit` for a valid
  // handshake line. On failure the process is killed and the error says why
  // (start failure, early exit with its code, bad handshake, time limit).
  // Call it once.
  Error Connect(std::chrono::milliseconds handshakeLimit = kPluginHandshakeLimit);

  // Sends one request and waits for its response: the "result" value, or an
  // error carrying exactly the "message" of the response's "error".
  Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& params);

  // Ends the process at once; pending and later calls fail. Safe to call at
  // any time, any number of times, from any thread.
  void Kill();

  const std::string& program() const;
  int Pid() const;  // 0 before Connect

  struct State;  // shared with the reader threads, which may outlive the host

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zurt
