// zurtsync status: whether each process of the branch runs (the service,
// the HTTP worker and its API, the engine and its last tick), and for each
// configured location what waits in its queue, what is set aside, the last
// event sent and received, and what blocks it. Text for people, --json for
// tools. The processes are shown whatever fails further down. The exit
// status puts a location that cannot be read first (1), then a worker down
// or a configured location that does not run in both workers (3), then a
// blocked location (2).
#include <cstdio>
#include <optional>

#include "store/branch_view.h"
#include "store/database_owner.h"
#include "store/location_state.h"
#include "store/conflicts.h"
#include "store/parked_events.h"
#include "store/server_durability.h"
#include "http/http_client.h"
#include "supervisor/installation.h"
#include "supervisor/operator_commands.h"
#include "utils/clock.h"
#include "utils/json_text.h"

namespace zurt {
namespace {

// Whether the local API answers its greeting on the configured port.
bool httpAnswers(const std::string& port) {
  // The port is configured text that goes straight into the URL, so an empty value or one such as
  // "80a" counts as no answer without a request being made.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
  HttpRequest req;
  req.URL = "http://127.0.0.1:" + port + "/tolvane/v1/hello";
  req.TimeoutSeconds = 3;
  HttpResponse res = DoHttp(req);
  return res.Err.ok() && res.Status == 200;
}

nlohmann::ordered_json success(int64_t id, const std::string& datetime) { return {{"id", id}, {"datetime", datetime}}; }

nlohmann::ordered_json failure(int64_t id, const std::string& datetime, const std::string& description) {
  return {{"id", id}, {"datetime", datetime}, {"description", description}};
}

// The MySQL server's durability as read (store/server_durability.h); not
// known when there is no location to read it through.
using Durability = std::optional<ServerDurability>;

nlohmann::ordered_json toJSON(const LocationView& v, const Liveness& live, const Durability& durability) {
  const LocationState& s = v.state;
  const bool read = v.unreadable.empty();
  auto count = [&](int64_t n) { return read ? nlohmann::ordered_json(n) : nlohmann::ordered_json(nullptr); };
  return {
      {"name", s.Name},
      {"other_installation",
       v.otherOwner.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.otherOwner)},
      {"running", {{"http", v.inHttp}, {"eventos", v.inEngine}}},
      {"error", read ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.unreadable)},
      {"queued", count(s.Queued)},
      {"unsent", count(s.Unsent)},
      {"parked", count(s.Parked)},
      {"conflicts_24h", count(s.RecentConflicts)},
      {"sent", success(s.Sent.SuccessID, s.Sent.SuccessDateTime)},
      {"received", success(s.Received.SuccessID, s.Received.SuccessDateTime)},
      {"sent_failure", failure(s.Sent.FailureID, s.Sent.FailureDateTime, s.Sent.FailureDescription)},
      {"received_failure", failure(s.Received.FailureID, s.Received.FailureDateTime, s.Received.FailureDescription)},
      {"blocked", s.Blocked()},
      {"mysql_durable", durability ? nlohmann::ordered_json(durability->Durable()) : nlohmann::ordered_json(nullptr)},
      {"mysql_warning", durability ? durability->Warning() : ""},
      {"http", live.httpAnswers},
      {"engine",
       {{"running", live.engine.running},
        {"last_tick", live.engine.running && !live.engine.rec->LastTick.empty()
                          ? nlohmann::ordered_json(live.engine.rec->LastTick)
                          : nlohmann::ordered_json(nullptr)}}}};
}

std::string processLine(const char* label, const ProcessView& v) {
  std::string out = std::string("  ") + label;
  if (!v.running) return out + "NO CORRE\n";
  return out + "corre desde " + AtWithAge(v.rec->Started) + ", PID " + std::to_string(v.rec->Pid) + "\n";
}

std::string processesText(const Liveness& live, const std::string& port, const Durability& durability) {
  std::string out;
  if (durability && !durability->Durable()) out += "ADVERTENCIA: " + durability->Warning() + "\n\n";
  out += "Procesos\n";
  out += processLine("zurtsync (servicio):   ", live.service);
  out += processLine("zurtsync-http:         ", live.http);
  if (port.empty()) out += "    API local:           sin puerto configurado\n";
  else
    out += std::string("    API local (puerto ") + port + "): " + (live.httpAnswers ? "responde\n" : "NO RESPONDE\n");
  out += processLine("zurtsync-eventos:      ", live.engine);
  if (live.engine.running) {
    out += "    ultimo ciclo:        ";
    out += live.engine.rec->LastTick.empty() ? "ninguno todavia" : AtWithAge(live.engine.rec->LastTick);
    out += live.engineTicking ? "\n" : "  NO RESPONDE\n";
  }
  return out;
}

std::string when(int64_t id, const std::string& datetime) {
  if (id == 0 && datetime.empty()) return "nunca";
  return datetime.empty() ? std::to_string(id) : std::to_string(id) + ", " + AtWithAge(datetime);
}

std::string blockLine(const char* side, const StatusSection& s) {
  return std::string("  BLOQUEADO ") + side + ": evento " + std::to_string(s.FailureID) + " desde " +
         AtWithAge(s.FailureDateTime) + "\n    " + s.FailureDescription + "\n";
}

std::string toText(const LocationView& v, const std::string& installation) {
  const LocationState& s = v.state;
  std::string out =
      "Ubicacion " + s.Name + (s.Blocked() ? "  [BLOQUEADA]" : "") + (v.Running() ? "" : "  [NO CORRE]") + "\n";
  if (!v.otherOwner.empty()) {
    out += "  DE OTRA INSTALACION: " + ForeignDatabaseText(s.Name, v.otherOwner, installation) +
           "; park, requeue y seed no la tocan\n";
  }
  if (!v.Running()) out += "  NO CORRE en " + v.NotRunningIn() + "; la razon esta en el log de errores\n";
  if (v.unreadable.empty()) {
    out += "  por aplicar:          " + std::to_string(s.Queued) + "\n";
    out += "  aplicados sin enviar: " + std::to_string(s.Unsent) + "\n";
    out += "  apartados:            " + std::to_string(s.Parked) + "\n";
    out += "  conflictos (24 h):    " + std::to_string(s.RecentConflicts) + "\n";
  } else {
    out += "  COLA ILEGIBLE: " + v.unreadable + "\n";
  }
  out += "  ultimo enviado:       " + when(s.Sent.SuccessID, s.Sent.SuccessDateTime) + "\n";
  out += "  ultimo recibido:      " + when(s.Received.SuccessID, s.Received.SuccessDateTime) + "\n";
  if (s.Sent.FailureID != 0) out += blockLine("lado local (envio)", s.Sent);
  if (s.Received.FailureID != 0) out += blockLine("lado remoto (recepcion)", s.Received);
  return out;
}

// What the location's database says, or why it could not be read; the
// server's durability too, read through the first database that opens (one
// server for every location).
void readQueue(const Installation& inst, const CIA& cia, LocationView& view, Durability& durability) {
  Result<std::shared_ptr<DB>> db = inst.OpenDatabase(cia);
  if (!db.ok()) {
    view.unreadable = db.error().message();
    return;
  }
  if (!durability)
    if (Result<ServerDurability> read = ReadServerDurability(**db); read.ok()) durability = *read;
  if (Error err = EnsureParkedTable(**db); !err.ok()) {
    view.unreadable = cia.Name + ": " + err.message();
  } else if (Error err = EnsureConflictsTable(**db); !err.ok()) {
    view.unreadable = cia.Name + ": " + err.message();
  } else if (Error err = ReadQueueCounts(**db, view.state); !err.ok()) {
    view.unreadable = "no se pudo leer la cola de " + cia.Name + ": " + err.message();
  }
}

// The reason goes to stderr, so a tool reading --json from stdout never takes it for data. The
// returned 1 becomes the command's result.
int fail(const std::string& reason) {
  std::fprintf(stderr, "zurtsync status: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int StatusCommand(const CommandArgs& args) {
  const bool json = args.Has("--json");
  Result<Installation> inst = OpenInstallation();
  // The processes are shown whatever fails further down.
  Liveness live = ReadLiveness(Clock::now());
  if (!inst.ok()) {
    if (!json) SayToOperator(processesText(live, "", std::nullopt));
    return fail(inst.error().message());
  }
  live.httpAnswers = httpAnswers(inst->Config.PortSrv);

  std::vector<LocationView> states;
  Durability durability;
  for (const CIA& cia : inst->Config.CIAS) {
    LocationView view;
    view.state = StateFromStatus(cia.Name, inst->StatusDocument(cia));
    // Shown, not refused: reading another installation's location harms nothing.
    if (Result<std::optional<std::string>> owner = inst->OtherOwner(cia); owner.ok() && *owner)
      view.otherOwner = **owner;
    readQueue(*inst, cia, view, durability);
    view.MarkRunning(live);
    states.push_back(std::move(view));
  }

  bool blocked = false, unreadable = false, stopped = false;
  for (const LocationView& v : states) {
    blocked = blocked || v.state.Blocked();
    unreadable = unreadable || !v.unreadable.empty();
    stopped = stopped || !v.Running();
  }
  std::string out;
  if (json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const LocationView& v : states) all.push_back(toJSON(v, live, durability));
    out = DumpJson(all, 2) + "\n";
  } else {
    out = processesText(live, inst->Config.PortSrv, durability);
    if (states.empty()) out += "\nNo hay ubicaciones configuradas\n";
    for (const LocationView& v : states) out.append("\n").append(toText(v, inst->ID.value_or("")));
  }
  SayToOperator(out);
  for (const LocationView& v : states)
    if (!v.unreadable.empty()) fail(v.unreadable);
  if (unreadable) return 1;
  if (live.WorkerDown() || stopped) return 3;
  return blocked ? 2 : 0;
}

}  // namespace zurt
