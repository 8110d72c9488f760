// Greeting, hello, event intake and the status of locations.
#include "routes/routes.h"

#include <chrono>
#include <filesystem>

#include "events/event_form.h"
#include "store/event_intake.h"
#include "store/status.h"
#include "platform/stdout_line.h"
#include "routes/refusal_log.h"
#include "utils/foreign_text.h"

namespace zurt {

namespace {

// How long intake goes on learning whether an insert cut short stored the
// event (the server may be restarting) before it answers that it does not know.
constexpr std::chrono::seconds kStoreOutcomeWait{20};

// Nothing was stored: the ERP may post the event again.
const nlohmann::json kNotStoredAnswer = {{"msg", "Error al insertar evento"},
                                         {"error", "no se pudo guardar el evento"}};
// The event may be stored: posting it again may store it twice.
const nlohmann::json kUnknownAnswer = {
    {"msg", "Resultado desconocido"},
    {"error", "no se supo si el evento quedo guardado: no enviarlo de nuevo antes de comprobar"}};

std::shared_ptr<Location> lookup(App& app, const std::string& apiKey) {
  // An absent or empty key names no location, even one configured without a key.
  if (apiKey.empty()) return nullptr;
  return app.Locations().Get(apiKey);
}

// Read from the file at every request: the engine, another process, keeps
// it up to date, and this worker's copy is only the one read at start.
nlohmann::json statusOf(const Location& location) {
  return location.Status() ? location.Status()->GetCurrentJSON() : nlohmann::json::object();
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

bool EventKeyKnown(App& app, const Request& req, Response& res) {
  if (lookup(app, req.Header("X_ApiKey"))) return true;
  AnswerJSON(res, 400, {{"msg", "Ubicacion no existe"}});
  return false;
}

void Hello(App&, Exchange& ex) { AnswerJSON(ex.res, 200, {{"msg", "Hello Tolvane"}}); }

void PostEvent(App& app, Exchange& ex) {
  // "X_ApiKey" with the underscore; header names compare without regard to case.
  std::shared_ptr<Location> location = lookup(app, ex.req.Header("X_ApiKey"));
  if (!location) return AnswerJSON(ex.res, 400, {{"msg", "Ubicacion no existe"}});

  const Result<std::string>& body = ex.ReadBody();
  if (!body.ok()) return AnswerBodyFailure(ex, "Error al leer el xml", true);

  // Parsed only to refuse what could never be applied or sent (an event
  // stored first in line would stop its location's flow to the cloud); the
  // bytes are stored as posted.
  Result<EventXML> parsed = ParseEventXML(*body, AfterRoot::Refused);
  const std::string& client = ex.req.remote_addr;
  // A refusal quotes the document; what a check did not cut itself is cut here.
  if (!parsed.ok()) {
    const std::string why = CutForeign(parsed.error().message(), kMessageTextLimit);
    ReportRefused(client, "Estructora de XML incorrecta",
                  Fail("[" + location->Name() + "] evento rechazado desde " + client + ": " + why));
    return AnswerJSON(ex.res, 400, {{"msg", "Estructora de XML incorrecta"}, {"error", why}});
  }
  if (Error form = CheckEventForm(*parsed); !form.ok()) {
    const std::string why = CutForeign(form.message(), kMessageTextLimit);
    ReportRefused(client, "evento que no se puede aplicar",
                  Fail("[" + location->Name() + "] evento rechazado desde " + client + ": " + why));
    return AnswerJSON(ex.res, 400, {{"msg", why}});
  }
  if (!location->MySQL().Connected()) return AnswerJSON(ex.res, 500, kNotStoredAnswer);
  const StoredEvent stored =
      StoreEvent(*location->MySQL().DB, *body, std::chrono::steady_clock::now() + kStoreOutcomeWait);
  // The database's own text names the server's databases and tables: it
  // goes to the error log, the client gets a fixed text.
  auto where = [&] { return "[" + location->Name() + "] "; };
  switch (stored.outcome) {
    case StoreOutcome::NotStored:
      ReportError(Fail(where() + "no se pudo guardar el evento: " + stored.err.message()));
      return AnswerJSON(ex.res, 500, kNotStoredAnswer);
    case StoreOutcome::Unknown:
      ReportError(Fail(where() + "no se supo a tiempo si el evento se guardo: " + stored.lost.message() + "; " +
                       stored.err.message()));
      return AnswerJSON(ex.res, 503, kUnknownAnswer);
    case StoreOutcome::Stored:
      if (!stored.lost.ok())
        ReportError(Fail(where() +
                         "se perdio la conexion al guardar el evento; se comprobo que quedo guardado con id " +
                         std::to_string(stored.id) + ": " + stored.lost.message()));
      break;
  }
  // Every stored event gets this answer: written out, it costs a fraction
  // of building and dumping a JSON object (same bytes: keys sorted, nothing
  // to escape).
  AnswerJSONText(ex.res, 201, "{\"id\":" + std::to_string(stored.id) + ",\"msg\":\"Evento Insertado\"}");
}

void GetStatus(App& app, Exchange& ex) {
  // The registry as a debugging aid: names only, the keys are secrets.
  std::string names;
  for (const auto& [key, loc] : app.Locations().Snapshot()) names += (names.empty() ? "" : " ") + loc->Name();
  std::string line = "Ubicaciones: [" + names + "]\n";
  WriteStdoutLine(line);
  std::shared_ptr<Location> location = ex.param.empty() ? nullptr : app.Locations().Get(ex.param);
  if (!location) return AnswerJSON(ex.res, 404, {{"msg", "Ubicacion no existe"}});
  AnswerJSON(ex.res, 200, statusOf(*location));
}

void ListLocations(App& app, Exchange& ex) {
  const auto entries = app.Locations().Snapshot();
  nlohmann::json rows = nullptr;  // null, not [], when there is no location
  for (const auto& [key, location] : entries) {
    rows.push_back({{"name", location->Name()}, {"status", statusOf(*location)}});
  }
  AnswerJSON(ex.res, 200, {{"total", entries.size()}, {"rows", rows}});
}

}  // namespace zurt
