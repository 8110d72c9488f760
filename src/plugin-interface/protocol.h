// The fixed values of the plug-in protocol, shared by the host and the SDK.
//
// The host starts a plug-in with EVENT_PLUGIN=ZSP and
// PLUGIN_PROTOCOL_VERSIONS=2 in its environment; the plug-in answers with the
// handshake line on its standard output, then both sides speak JSON-RPC 2.0,
// one object per line (requests on the plug-in's standard input, responses on
// its standard output).
#pragma once

#include <chrono>
#include <string_view>

#include "utils/errors.h"

namespace zurt {

inline constexpr std::string_view kPluginCookieKey = "EVENT_PLUGIN";
inline constexpr std::string_view kPluginCookieValue = "ZSP";
inline constexpr std::string_view kPluginVersionsKey = "PLUGIN_PROTOCOL_VERSIONS";
inline constexpr int kPluginProtocolVersion = 2;
// core version | protocol version | transport | address | encoding
inline constexpr std::string_view kPluginHandshakeLine = "1|2|stdio|-|jsonrpc";
inline constexpr std::chrono::milliseconds kPluginHandshakeLimit{10000};

// The service name under which the plug-in's operations are called.
inline constexpr std::string_view kMethodPreEventoMySql = "Plugin.PreEventoMySql";
inline constexpr std::string_view kMethodPreEventoActivex = "Plugin.PreEventoActivex";
inline constexpr std::string_view kMethodPostEventoMySql = "Plugin.PostEventoMySql";
inline constexpr std::string_view kMethodPostEventoActivex = "Plugin.PostEventoActivex";
inline constexpr std::string_view kMethodSetConfigMySQL = "Plugin.SetConfigMySQL";
inline constexpr std::string_view kMethodSetConfigActivex = "Plugin.SetConfigActivex";

// The JSON-RPC error code of a failure returned by the plug-in's operation.
inline constexpr int kPluginErrorCode = -32000;

// Checks the first line a plug-in wrote (without its line end).
Error CheckHandshakeLine(std::string_view line);

}  // namespace zurt
