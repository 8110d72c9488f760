/*
 * Turns each operation into one blocking call on the plug-in host and decodes the reply. The six
 * methods differ in method name and parameters; the local Call function does the shared work of
 * passing errors through and decoding base64.
 */
#include "plugin-interface/rpc_client.h"

#include "plugin-interface/base64.h"

namespace zurt {

using nlohmann::json;

namespace {

// Evento may hold arbitrary bytes, so it travels as base64. The other two fields go as plain JSON
// text, where the host replaces invalid UTF-8.
json EncodeArgs(const EventPluginArgs& a) {
  return {{"TipoProcesamiento", a.TipoProcesamiento}, {"TipoEvento", a.TipoEvento}, {"Evento", Base64Encode(a.Evento)}};
}

// Turns the "result" of a response into the reply bytes. A plug-in that
// answers null (or nothing) replied with no bytes.
Result<std::string> Call(PluginHost& host, std::string_view method, const json& params) {
  Result<json> r = host.Call(method, params);
  // The host's error goes back without a prefix, so a veto keeps the plug-in's own words. The
  // errors made below name the method instead.
  if (!r.ok()) return r.error();
  if (r->is_null()) return std::string();
  if (!r->is_string()) return Fail(std::string(method) + ": respuesta del plugin no es texto base64");
  std::optional<std::string> bytes = Base64Decode(r->get_ref<const std::string&>());
  if (!bytes) return Fail(std::string(method) + ": respuesta del plugin no es base64 valido");
  return std::move(*bytes);
}

}  // namespace

Result<std::string> EventPluginRPCClient::PostEventoActivex(const EventPluginArgs& args) {
  return Call(*client, kMethodPostEventoActivex, EncodeArgs(args));
}
Result<std::string> EventPluginRPCClient::PostEventoMySql(const EventPluginArgs& args) {
  return Call(*client, kMethodPostEventoMySql, EncodeArgs(args));
}
Result<std::string> EventPluginRPCClient::PreEventoActivex(const EventPluginArgs& args) {
  return Call(*client, kMethodPreEventoActivex, EncodeArgs(args));
}
Result<std::string> EventPluginRPCClient::PreEventoMySql(const EventPluginArgs& args) {
  return Call(*client, kMethodPreEventoMySql, EncodeArgs(args));
}
Result<std::string> EventPluginRPCClient::SetConfigActivex(const std::string& dirDBF) {
  // The parameter is a bare JSON string, not an object with a key.
  return Call(*client, kMethodSetConfigActivex, json(dirDBF));
}
Result<std::string> EventPluginRPCClient::SetConfigMySQL(const ConfigMYSQL& c) {
  return Call(*client, kMethodSetConfigMySQL,
              {{"User", c.User}, {"Pswd", c.Pswd}, {"Host", c.Host}, {"Port", c.Port}, {"Name", c.Name}});
}

}  // namespace zurt
