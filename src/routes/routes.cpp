// Greeting, hello, event intake and the status of locations.
#include "routes/routes.h"

#include <filesystem>

#include "store/status.h"
#include "store/system_tables.h"
#include "platform/stdout_line.h"
#include "routes/admin_access.h"

namespace zurt {

namespace {

std::shared_ptr<Location> lookup(App& app, const std::string& apiKey) {
  // An absent or empty key names no location, even one configured without a key.
  if (apiKey.empty()) return nullptr;
  return app.Locations().Get(apiKey);
}

// Read from the file at every request: the engine, another process, keeps
// it up to date, and this worker's copy is only the one read at start.
nlohmann::json statusOf(const Location& location) {
  return location.Status ? location.Status->GetCurrentJSON() : nlohmann::json::object();
}

}  // namespace

void Greeting(App&, Exchange& ex) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  const std::string logs = ec ? std::string("logs") : (cwd / "logs").string();
  AnswerText(ex.res, 200,
             std::string("Hola, si ves esto ZURT Sync Cliente esta funcionado\nVersion: ") + kVersion +
                 "\nCualquier problema comprobar en directorio de logs\n" + logs);
}

void Hello(App&, Exchange& ex) { AnswerJSON(ex.res, 200, {{"msg", "Hello Tolvane"}}); }

void PostEvent(App& app, Exchange& ex) {
  // "X_ApiKey" with the underscore; header names compare without regard to case.
  std::shared_ptr<Location> location = lookup(app, ex.req.get_header_value("X_ApiKey"));
  if (!location) return AnswerJSON(ex.res, 400, {{"msg", "Ubicacion no existe"}});

  const Result<std::string>& body = ex.ReadBody();
  if (!body.ok()) return AnswerBodyFailure(ex, "Error al leer el xml", true);

  // Parsed only to refuse what is not an event document; the bytes are stored as posted.
  Result<EventXML> parsed = ParseEventXML(*body);
  if (!parsed.ok()) {
    ReportError(parsed.error());
    return AnswerJSON(ex.res, 400, {{"msg", "Estructora de XML incorrecta"}, {"error", parsed.error().message()}});
  }
  // Same refusal as the applier's, before anything is stored.
  for (const Action& action : parsed->Actions) {
    if (IsSystemTable(action.AttrTbl)) {
      const std::string refused = SystemTableRefused(action.AttrTbl);
      ReportError(Fail(refused));
      return AnswerJSON(ex.res, 400, {{"msg", refused}});
    }
  }
  Result<int64_t> id = location->MySQL.InsertEvent(*body);
  if (!id.ok()) {
    ReportError(id.error());
    return AnswerJSON(ex.res, 500, {{"msg", "Error al insertar evento"}, {"error", id.error().message()}});
  }
  AnswerJSON(ex.res, 201, {{"msg", "Evento Insertado"}, {"id", *id}});
}

void GetStatus(App& app, Exchange& ex) {
  // The registry as a debugging aid: names only, the keys are secrets.
  std::string names;
  for (const auto& [key, loc] : app.Locations().Snapshot()) names += (names.empty() ? "" : " ") + loc->Name;
  std::string line = "Ubicaciones: [" + names + "]\n";
  WriteStdoutLine(line);
  std::shared_ptr<Location> location = ex.param.empty() ? nullptr : app.Locations().Get(ex.param);
  if (!location) return AnswerJSON(ex.res, 404, {{"msg", "Ubicacion no existe"}});
  AnswerJSON(ex.res, 200, statusOf(*location));
}

void ListLocations(App& app, Exchange& ex) {
  if (!RequireAdmin(app, ex)) return;
  const auto entries = app.Locations().Snapshot();
  nlohmann::json rows = nullptr;  // null, not [], when there is no location
  for (const auto& [key, location] : entries) {
    rows.push_back({{"name", location->Name}, {"status", statusOf(*location)}});
  }
  AnswerJSON(ex.res, 200, {{"total", entries.size()}, {"rows", rows}});
}

}  // namespace zurt
