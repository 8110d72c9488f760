// Registering, changing and removing locations through the API, and the
// validation of RFC and API key with the cloud that comes first.
#include "routes/routes.h"

#include <cctype>

#include "app/cloud_link.h"
#include "base/ascii.h"
#include "base/mutex.h"
#include "qelvan/qelvan.h"
#include "http/http_client.h"
#include "platform/stdout_line.h"
#include "routes/refusal_log.h"
#include "store/database_owner.h"
#include "utils/json_text.h"

namespace zurt {
namespace {

// Reads a JSON object into fields matched without regard to case; unknown
// keys are ignored. `assign` returns false when the key is known but its
// value has the wrong type. Later keys overwrite earlier ones.
template <typename Assign>
Error readObject(const std::string& body, const char* what, Assign assign) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(body);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  if (!doc.is_object()) return Fail(std::string("se esperaba un objeto JSON para ") + what);
  for (const auto& [key, value] : doc.items()) {
    if (!assign(key, value)) return Fail("valor de tipo incorrecto en \"" + key + "\" de " + what);
  }
  return {};
}

bool text(const nlohmann::ordered_json& value, std::string& out) {
  if (value.is_null()) return true;  // null leaves the field as it is
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// The location's CIA as the registry edits take it: no plug-ins of its own
// and not the hub (an update keeps those of the location it replaces).
CIA ciaFor(const std::string& name, const LocationRequest& lr) {
  CIA cia;
  cia.Name = name;
  cia.DirDBF = lr.DirDBF;
  cia.ApiHost = lr.ApiHost;
  cia.ApiKey = lr.ApiKey;
  return cia;
}

// A name is a database and a status file: two locations cannot share one.
void answerNameTaken(Exchange& ex, const std::string& name) {
  ReportRefused(ex.req.remote_addr, "Ya existe una ubicacion con ese nombre",
                Fail("Ya existe una ubicacion con el nombre " + name));
  AnswerJSON(ex.res, 409, {{"msg", "Ya existe una ubicacion con ese nombre"}, {"name", name}});
}

// A database that another installation on the same MySQL server owns is
// refused before anything starts; answers and returns true then. A failed
// look-up is left to the start, which meets the same server.
bool refuseForeignDatabase(App& app, Exchange& ex, const std::string& name) {
  Result<std::optional<std::string>> owner = app.ForeignOwner(name);
  if (!owner.ok() || !*owner) return false;
  ReportRefused(ex.req.remote_addr, "La base de datos de esa ubicacion pertenece a otra instalacion",
                Fail(ForeignDatabaseText(name, **owner, app.InstallationID())));
  AnswerJSON(ex.res, 409, {{"msg", "La base de datos de esa ubicacion pertenece a otra instalacion"}, {"name", name}});
  return true;
}

// Steps shared by POST and PUT up to a validated request: read the body,
// parse it, check the RFC and the cloud address, ask the cloud. Answers
// and returns nullopt on any failure.
std::optional<std::pair<LocationRequest, ApiKeyResponse>> validatedRequest(App& app, Exchange& ex, bool echo) {
  const Result<std::string>& body = ex.ReadBody();
  if (!body.ok()) {
    AnswerBodyFailure(ex, "Error al leer el JSON", false);
    return std::nullopt;
  }
  if (echo) {
    std::string line = "ZURT's request:\n" + MaskedRequestEcho(*body) + "\n";
    WriteStdoutLine(line);
  }
  Result<LocationRequest> lr = ParseLocationRequest(*body);
  if (!lr.ok()) {
    ReportRefused(ex.req.remote_addr, "Estructura de JSON incorrecta", lr.error());
    AnswerJSON(ex.res, 400, {{"msg", "Estructura de JSON incorrecta"}});
    return std::nullopt;
  }
  if (!ValidRFC(lr->RFC)) {
    ReportRefused(ex.req.remote_addr, "RFC incorrecto", Fail("RFC incorrecto: se esperan 12 o 13 letras o digitos"));
    AnswerJSON(ex.res, 400, {{"msg", "RFC incorrecto"}});
    return std::nullopt;
  }
  // Before the validation call, which would carry the key to that address.
  if (Error link = CheckCloudLink(lr->ApiHost, app.PermitHttp()); !link.ok()) {
    ReportRefused(ex.req.remote_addr, "http sin cifrar", link);
    AnswerJSON(ex.res, 400, {{"msg", link.message()}});
    return std::nullopt;
  }
  Result<ApiKeyResponse> valid = requestApiKey(ex, *lr);
  if (!valid.ok()) {
    ReportRefused(ex.req.remote_addr, "validacion con QELVAN", valid.error());
    return std::nullopt;
  }
  return std::make_pair(std::move(*lr), std::move(*valid));
}

}  // namespace

Result<LocationRequest> ParseLocationRequest(const std::string& body) {
  LocationRequest lr;
  Error err = readObject(body, "la ubicacion", [&](const std::string& key, const nlohmann::ordered_json& v) {
    if (EqualFold(key, "rfc")) return text(v, lr.RFC);
    if (EqualFold(key, "dirdbf")) return text(v, lr.DirDBF);
    if (EqualFold(key, "apikey")) return text(v, lr.ApiKey);
    if (EqualFold(key, "apihost")) return text(v, lr.ApiHost);
    return true;
  });
  if (!err.ok()) return err;
  return lr;
}

Result<ApiKeyResponse> ParseApiKeyResponse(const std::string& body) {
  ApiKeyResponse r;
  Error err = readObject(body, "la respuesta de QELVAN", [&](const std::string& key, const nlohmann::ordered_json& v) {
    if (EqualFold(key, "idubicacion")) {
      if (v.is_null()) return true;
      if (!v.is_number_integer()) return false;
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
      r.IdUbicacion = v.get<int64_t>();
      return true;
    }
    if (EqualFold(key, "nombre")) return text(v, r.Nombre);
    if (EqualFold(key, "desc")) return text(v, r.Desc);
    return true;
  });
  if (!err.ok()) return err;
  return r;
}

bool ValidRFC(const std::string& rfc) {
  size_t chars = 0;
  for (size_t i = 0; i < rfc.size(); ++chars) {
    const unsigned char c = static_cast<unsigned char>(rfc[i]);
    if (std::isalnum(c) || c == '&') {
      i += 1;
    } else if (c == 0xC3 && i + 1 < rfc.size() && (rfc[i + 1] == '\x91' || rfc[i + 1] == '\xB1')) {
      i += 2;  // Ñ or ñ
    } else {
      return false;
    }
  }
  return chars == 12 || chars == 13;
}

std::string LocationName(const std::string& rfc, int64_t idUbicacion) {
  std::string lower;
  for (size_t i = 0; i < rfc.size(); ++i) {
    if (rfc[i] == '\xC3' && i + 1 < rfc.size() && rfc[i + 1] == '\x91') {
      lower += "\xC3\xB1";  // Ñ -> ñ
      ++i;
    } else {
      lower += AsciiLower(rfc[i]);
    }
  }
  return lower + "_" + std::to_string(idUbicacion);
}

std::string MaskedRequestEcho(const std::string& body) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(body, nullptr, false);
  // What cannot be read cannot be masked either, so it is not shown.
  if (doc.is_discarded() || !doc.is_object()) {
    return "(" + std::to_string(body.size()) + " bytes que no son un objeto JSON)";
  }
  for (auto& [key, value] : doc.items()) {
    if (EqualFold(key, "apikey")) value = "***";
  }
  return DumpJson(doc);
}

Result<ApiKeyResponse> requestApiKey(Exchange& ex, const LocationRequest& lr) {
  const std::string url = ApiKeyValidURL(lr.ApiHost);

  std::string body;
  try {
    nlohmann::ordered_json doc;
    doc["rfc"] = lr.RFC;  // as given, not lower-cased
    doc["apikey"] = lr.ApiKey;
    body = EscapeJsonMarkup(doc.dump());  // strict: a text that is not UTF-8 fails here
  } catch (const std::exception& e) {
    Error err = Fail(e.what());
    ReportRefused(ex.req.remote_addr, "Problemas al armar JSON", err);
    AnswerJSON(ex.res, 500, {{"msg", "Problemas al armar JSON"}});
    return err;
  }

  HttpRequest request;
  request.Method = "POST";
  request.URL = url;
  request.Body = body;
  request.Headers = {{"Content-Type", "application/json"}};
  request.MaxBodyBytes = 1 << 20;  // the answer is a small record; more is refused unread
  HttpResponse answer = DoHttp(request);
  if (!answer.Err.ok() && answer.Status == 0) {
    Error err = answer.Err;
    ReportRefused(ex.req.remote_addr, "No hay conectividad con QELVAN", err);
    AnswerJSON(ex.res, 400, {{"msg", "No hay conectividad con QELVAN"}});
    return err;
  }
  if (answer.BodyFailed()) {
    Error err = answer.Err;
    ReportRefused(ex.req.remote_addr, "Problemas al leer el body", err);
    AnswerJSON(ex.res, 500, {{"msg", "Problemas al leer el body"}});
    return err;
  }
  if (answer.Status == 200) {
    Result<ApiKeyResponse> parsed = ParseApiKeyResponse(answer.Body);
    if (!parsed.ok()) {
      Error err = parsed.error();
      ReportRefused(ex.req.remote_addr, "Error al recibir respuesta de QELVAN", err);
      AnswerJSON(ex.res, 500, {{"msg", "Error al recibir respuesta de QELVAN"}});
      return err;
    }
    return parsed;
  }
  Error err = Fail("RFC, ApiKey o URL Incorrectos");
  ReportRefused(ex.req.remote_addr, "RFC, ApiKey o URL Incorrectos", err);
  AnswerJSON(ex.res, 400, {{"msg", "RFC, ApiKey o URL Incorrectos"}, {"ruta", url}, {"code", answer.Status}});
  return err;
}

void PostLocation(App& app, Exchange& ex) {
  auto valid = validatedRequest(app, ex, true);
  if (!valid) return;
  const auto& [lr, answer] = *valid;
  const std::string name = LocationName(lr.RFC, answer.IdUbicacion);

  // One hold from the registry checks to the end of the creation: two
  // requests for one key or one name cannot both pass the checks.
  MutexLock edit(app.EditLock());
  if (!lr.ApiKey.empty() && app.Locations().Get(lr.ApiKey)) {
    return AnswerJSON(ex.res, 200, {{"msg", "La ubicacion ya esta registrada"}, {"X_ApiKey", lr.ApiKey}});
  }
  if (app.Locations().NameTaken(name, lr.ApiKey)) return answerNameTaken(ex, name);
  if (refuseForeignDatabase(app, ex, name)) return;
  if (Error err = app.CreateLocation(ciaFor(name, lr)); !err.ok()) {
    // The cause may be the database's own text, which names the server's
    // databases: it goes to the error log, the client gets a fixed text.
    // A missing DBF directory is the system's own message and is told as it is.
    ReportError(Fail("[" + name + "] no se pudo crear la ubicacion: " + err.message()));
    // A schema without the queue is the branch's setup, not the server's
    // text: the client is told so, as a missing DBF directory is.
    const bool ownText = err.message() == kDirDBFMissing || err.message() == NoSchemaText(name);
    return AnswerJSON(ex.res, 500,
                      {{"msg", "Error al crear Ubicacion, por favor comprobar directorio y esquemas"},
                       {"error", ownText ? err.message() : std::string("no se pudo crear la ubicacion")}});
  }
  AnswerJSON(ex.res, 201, {{"msg", "La ubicacion ha sido creada"}, {"name", name}, {"X_ApiKey", lr.ApiKey}});
}

void UpdateLocation(App& app, Exchange& ex) {
  if (ex.param.empty() || !app.Locations().Get(ex.param)) {
    return AnswerJSON(ex.res, 404, {{"msg", "Ubicacion no existe"}});
  }

  auto valid = validatedRequest(app, ex, false);
  if (!valid) return;
  const auto& [lr, answer] = *valid;
  const std::string name = LocationName(lr.RFC, answer.IdUbicacion);

  // The validation ran without the lock; the check is made again under the
  // hold that covers the edit, since another request may have removed it.
  MutexLock edit(app.EditLock());
  if (!app.Locations().Get(ex.param)) return AnswerJSON(ex.res, 404, {{"msg", "Ubicacion no existe"}});
  if (app.Locations().NameTaken(name, ex.param)) return answerNameTaken(ex, name);
  if (refuseForeignDatabase(app, ex, name)) return;
  // The location under the path's key is replaced; the new one carries the body's key.
  if (Error err = app.UpdateLocation(ex.param, ciaFor(name, lr)); !err.ok()) {
    ReportError(err);
    return AnswerJSON(ex.res, 500, {{"msg", "Error al actualizar una ubicacion"}});
  }
  AnswerJSON(ex.res, 200, {{"msg", "La ubicacion ha sido Modificada"}, {"name", name}, {"X_ApiKey", lr.ApiKey}});
}

void RemoveLocation(App& app, Exchange& ex) {
  MutexLock edit(app.EditLock());
  if (ex.param.empty() || !app.Locations().Get(ex.param)) {
    return AnswerJSON(ex.res, 404, {{"msg", "Ubicacion no existe"}});
  }
  CIA cia;
  cia.ApiKey = ex.param;
  if (Error err = app.RemoveLocation(cia); !err.ok()) {
    ReportError(err);
    return AnswerJSON(ex.res, 500, {{"msg", "Error al borrar una ubicacion"}});
  }
  AnswerJSON(ex.res, 200, {{"msg", "Ubicacion eliminada"}});
}

}  // namespace zurt
