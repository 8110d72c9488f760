/*
 * Answers request lines on the plug-in side by decoding parameters, calling the author's
 * implementation and encoding the outcome. HandleLine checks the envelope, Dispatch picks the
 * operation and returns either reply bytes or an RpcFailure, and Answer turns that into a response
 * line. Nothing here changes the server's state, so lines can be handled on several threads if the
 * implementation allows concurrent calls.
 */
#include "plugin-interface/rpc_server.h"

#include <algorithm>
#include <exception>
#include <variant>

#include <nlohmann/json.hpp>

#include "plugin-interface/base64.h"
#include "plugin-interface/protocol.h"
#include "utils/json_fields.h"

namespace zurt {

using nlohmann::json;

namespace {

// Kept apart from Error because the response needs a numeric code next to the text.
struct RpcFailure {
  int code;
  std::string message;
};

// The text field `key` of a parameter object; absent reads as empty.
Result<std::string> TextField(const json& params, std::string_view key) {
  const json* v = FindField(params, key);
  // An explicit null reads like an absent field; a number or other type is refused rather than
  // converted.
  if (!v || v->is_null()) return std::string();
  if (!v->is_string()) return Fail("el campo " + std::string(key) + " debe ser texto");
  return v->get<std::string>();
}

Result<EventPluginArgs> DecodeArgs(const json& params) {
  if (!params.is_object()) return Fail("se esperaba un objeto con TipoProcesamiento, TipoEvento y Evento");
  EventPluginArgs a;
  Result<std::string> tipoProc = TextField(params, "TipoProcesamiento");
  Result<std::string> tipoEvento = TextField(params, "TipoEvento");
  Result<std::string> evento = TextField(params, "Evento");
  // Fields are checked in this order, so if several are wrong the first one listed is reported.
  for (auto* r : {&tipoProc, &tipoEvento, &evento})
    if (!r->ok()) return r->error();
  // Reverses the base64 step of EncodeArgs in rpc_client.cpp.
  std::optional<std::string> doc = Base64Decode(*evento);
  if (!doc) return Fail("el campo Evento no es base64 valido");
  a.TipoProcesamiento = std::move(*tipoProc);
  a.TipoEvento = std::move(*tipoEvento);
  a.Evento = std::move(*doc);
  return a;
}

Result<ConfigMYSQL> DecodeConfig(const json& params) {
  if (!params.is_object()) return Fail("se esperaba un objeto con User, Pswd, Host, Port y Name");
  ConfigMYSQL c;
  // Each key is paired with a pointer to its member of c, so a new setting needs one more entry
  // here and one in the client's SetConfigMySQL.
  std::pair<const char*, std::string*> fields[] = {
      {"User", &c.User}, {"Pswd", &c.Pswd}, {"Host", &c.Host}, {"Port", &c.Port}, {"Name", &c.Name}};
  for (auto& [key, dst] : fields) {
    Result<std::string> v = TextField(params, key);
    if (!v.ok()) return v.error();
    *dst = std::move(*v);
  }
  return c;
}

// Runs one operation; the reply bytes or why it failed.
std::variant<std::string, RpcFailure> Dispatch(EventPlugin& impl, std::string_view method, const json& params) {
  using Hook = Result<std::string> (EventPlugin::*)(const EventPluginArgs&);
  // The event operations share one signature, so a table of member pointers serves them all; the
  // two settings calls take other parameters and are handled separately below.
  static const std::pair<std::string_view, Hook> hooks[] = {
      {kMethodPreEventoMySql, &EventPlugin::PreEventoMySql},
      {kMethodPreEventoActivex, &EventPlugin::PreEventoActivex},
      {kMethodPostEventoMySql, &EventPlugin::PostEventoMySql},
      {kMethodPostEventoActivex, &EventPlugin::PostEventoActivex},
  };
  // A placeholder that is replaced when a method matches; known tells whether that happened.
  Result<std::string> reply = Fail("");
  bool known = false;
  for (auto& [name, hook] : hooks) {
    if (method != name) continue;
    Result<EventPluginArgs> args = DecodeArgs(params);
    // Bad parameters are answered before the operation is called, so the implementation sees only
    // decoded records.
    if (!args.ok()) return RpcFailure{-32602, args.error().message()};
    reply = (impl.*hook)(*args);
    known = true;
  }
  if (method == kMethodSetConfigActivex) {
    if (!params.is_string()) return RpcFailure{-32602, "se esperaba el directorio como texto"};
    reply = impl.SetConfigActivex(params.get<std::string>());
    known = true;
  } else if (method == kMethodSetConfigMySQL) {
    Result<ConfigMYSQL> config = DecodeConfig(params);
    if (!config.ok()) return RpcFailure{-32602, config.error().message()};
    reply = impl.SetConfigMySQL(*config);
    known = true;
  }
  if (!known) return RpcFailure{-32601, "metodo desconocido: " + std::string(method)};
  // The text is passed on unaltered, and PluginHost hands it to the caller as the call's error.
  if (!reply.ok()) return RpcFailure{kPluginErrorCode, reply.error().message()};
  return std::move(*reply);
}

// The id is echoed as received, which is how the host finds the waiting call.
std::string Answer(const json& id, const std::variant<std::string, RpcFailure>& outcome) {
  json response = {{"jsonrpc", "2.0"}, {"id", id}};
  if (auto* bytes = std::get_if<std::string>(&outcome)) {
    response["result"] = Base64Encode(*bytes);
  } else {
    const auto& f = std::get<RpcFailure>(outcome);
    response["error"] = {{"code", f.code}, {"message", f.message}};
  }
  // Error texts may not be valid UTF-8, and a strict dump would throw. This runs outside the try
  // block of HandleLine, so bad bytes are replaced instead.
  return response.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> EventPluginRPCServer::HandleLine(std::string_view line) const {
  json request = json::parse(line, nullptr, false);
  // The id cannot be known here, so the answer carries null.
  if (request.is_discarded()) return Answer(nullptr, RpcFailure{-32700, "solicitud ilegible"});
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
    json id = request.is_object() && request.contains("id") ? request["id"] : json();
    return Answer(id, RpcFailure{-32600, "solicitud invalida"});
  }
  // Only a missing id makes a notification; a request with "id": null is still answered.
  bool notification = !request.contains("id");
  json id = notification ? json() : request["id"];
  json params = request.contains("params") ? request["params"] : json();

  // This outcome stands when Impl is null.
  std::variant<std::string, RpcFailure> outcome = RpcFailure{kPluginErrorCode, "el plugin no tiene implementacion"};
  if (Impl) {
    try {
      outcome = Dispatch(*Impl, request["method"].get_ref<const std::string&>(), params);
    } catch (const std::exception& e) {
      outcome = RpcFailure{kPluginErrorCode, e.what()};
    } catch (...) {
      outcome = RpcFailure{kPluginErrorCode, "excepcion desconocida"};
    }
  }
  // The operation has already run by now; only its outcome is dropped.
  if (notification) return std::nullopt;
  return Answer(id, outcome);
}

}  // namespace zurt
