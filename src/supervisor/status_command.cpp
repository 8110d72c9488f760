// zurtsync status: whether each process of the branch runs (the service,
// the HTTP worker and its API, the engine and its last tick), and for each
// configured location what waits in its queue, what is set aside, the last
// event sent and received, and what blocks it. Text for people, --json for
// tools. The exit status puts a worker down before a blocked location.
#include <cstdio>
#include <optional>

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
#include "utils/process_record.h"

namespace zurt {
namespace {

// Whether the local API answers its greeting on the configured port.
bool httpAnswers(const std::string& port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
  HttpRequest req;
  req.URL = "http://127.0.0.1:" + port + "/tolvane/v1/hello";
  req.TimeoutSeconds = 3;
  HttpResponse res = DoHttp(req);
  return res.Err.ok() && res.Status == 200;
}

nlohmann::ordered_json success(int64_t id, const std::string& datetime) {
  return {{"id", id}, {"datetime", datetime}};
}

nlohmann::ordered_json failure(int64_t id, const std::string& datetime, const std::string& description) {
  return {{"id", id}, {"datetime", datetime}, {"description", description}};
}

// A program of the branch as its process record shows it.
struct ProcessView {
  std::optional<ProcessRecord> rec;
  bool running = false;
};

ProcessView viewOf(const std::string& name) {
  ProcessView v;
  v.rec = ReadProcessRecord(name);
  v.running = v.rec && v.rec->Running();
  return v;
}

// What the whole branch's processes say, read once.
struct Liveness {
  ProcessView service, http, engine;
  bool httpAnswers = false;
  bool engineTicking = false;

  // A worker is down: the HTTP API does not answer, or the engine does not
  // run or has not ticked for kEngineTickLimit.
  bool WorkerDown() const { return !httpAnswers || !engine.running || !engineTicking; }
};

// A location as status shows it: its state, and the installation that owns
// its database when that is another one ("" otherwise).
struct LocationView {
  LocationState state;
  std::string otherOwner;
};

// The MySQL server's durability as read (store/server_durability.h); not
// known when there is no location to read it through.
using Durability = std::optional<ServerDurability>;

nlohmann::ordered_json toJSON(const LocationView& v, const Liveness& live, const Durability& durability) {
  const LocationState& s = v.state;
  return {{"name", s.Name},
          {"other_installation", v.otherOwner.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v.otherOwner)},
          {"queued", s.Queued},
          {"unsent", s.Unsent},
          {"parked", s.Parked},
          {"conflicts_24h", s.RecentConflicts},
          {"sent", success(s.Sent.SuccessID, s.Sent.SuccessDateTime)},
          {"received", success(s.Received.SuccessID, s.Received.SuccessDateTime)},
          {"sent_failure", failure(s.Sent.FailureID, s.Sent.FailureDateTime, s.Sent.FailureDescription)},
          {"received_failure",
           failure(s.Received.FailureID, s.Received.FailureDateTime, s.Received.FailureDescription)},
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

// "2024-03-07T14:05:09-06:00 (hace 6 minutos)"
std::string atWithAge(const std::string& datetime) {
  const std::string age = AgeInWords(datetime);
  return age.empty() ? datetime : datetime + " (" + age + ")";
}

std::string processLine(const char* label, const ProcessView& v) {
  std::string out = std::string("  ") + label;
  if (!v.running) return out + "NO CORRE\n";
  return out + "corre desde " + atWithAge(v.rec->Started) + ", PID " + std::to_string(v.rec->Pid) + "\n";
}

std::string processesText(const Liveness& live, const std::string& port, const Durability& durability) {
  std::string out;
  if (durability && !durability->Durable()) out += "ADVERTENCIA: " + durability->Warning() + "\n\n";
  out += "Procesos\n";
  out += processLine("zurtsync (servicio):   ", live.service);
  out += processLine("zurtsync-http:         ", live.http);
  out += std::string("    API local (puerto ") + port + "): " + (live.httpAnswers ? "responde\n" : "NO RESPONDE\n");
  out += processLine("zurtsync-eventos:      ", live.engine);
  if (live.engine.running) {
    out += "    ultimo ciclo:        ";
    out += live.engine.rec->LastTick.empty() ? "ninguno todavia" : atWithAge(live.engine.rec->LastTick);
    out += live.engineTicking ? "\n" : "  NO RESPONDE\n";
  }
  return out;
}

std::string when(int64_t id, const std::string& datetime) {
  if (id == 0 && datetime.empty()) return "nunca";
  return datetime.empty() ? std::to_string(id) : std::to_string(id) + ", " + atWithAge(datetime);
}

std::string blockLine(const char* side, const StatusSection& s) {
  return std::string("  BLOQUEADO ") + side + ": evento " + std::to_string(s.FailureID) + " desde " +
         atWithAge(s.FailureDateTime) + "\n    " + s.FailureDescription + "\n";
}

std::string toText(const LocationView& v, const std::string& installation) {
  const LocationState& s = v.state;
  std::string out = "Ubicacion " + s.Name + (s.Blocked() ? "  [BLOQUEADA]" : "") + "\n";
  if (!v.otherOwner.empty()) {
    out += "  DE OTRA INSTALACION: " + ForeignDatabaseText(s.Name, v.otherOwner, installation) +
           "; park, requeue y seed no la tocan\n";
  }
  out += "  por aplicar:          " + std::to_string(s.Queued) + "\n";
  out += "  aplicados sin enviar: " + std::to_string(s.Unsent) + "\n";
  out += "  apartados:            " + std::to_string(s.Parked) + "\n";
  out += "  conflictos (24 h):    " + std::to_string(s.RecentConflicts) + "\n";
  out += "  ultimo enviado:       " + when(s.Sent.SuccessID, s.Sent.SuccessDateTime) + "\n";
  out += "  ultimo recibido:      " + when(s.Received.SuccessID, s.Received.SuccessDateTime) + "\n";
  if (s.Sent.FailureID != 0) out += blockLine("lado local (envio)", s.Sent);
  if (s.Received.FailureID != 0) out += blockLine("lado remoto (recepcion)", s.Received);
  return out;
}

int fail(const std::string& reason) {
  std::fprintf(stderr, "zurtsync status: %s\n", reason.c_str());
  return 1;
}

}  // namespace

std::string AgeInWords(const std::string& then) {
  auto t = ParseRFC3339(then);
  if (!t) return "";
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *t).count();
  if (secs < 0) secs = 0;
  auto words = [](long long n, const char* one, const char* many) {
    return "hace " + std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (secs < 60) return words(secs, "segundo", "segundos");
  if (secs < 3600) return words(secs / 60, "minuto", "minutos");
  if (secs < 86400) return words(secs / 3600, "hora", "horas");
  return words(secs / 86400, "dia", "dias");
}

int StatusCommand(const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") json = true;
    else return fail("opcion desconocida " + a + " (uso: zurtsync status [--json])");
  }
  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return fail(inst.error().message());

  // Everything is read before anything is printed: a location that cannot
  // be read ends the command with its reason alone.
  std::vector<LocationView> states;
  Durability durability;
  for (const CIA& cia : inst->Config.CIAS) {
    LocationView view{StateFromStatus(cia.Name, inst->StatusDocument(cia)), ""};
    LocationState& state = view.state;
    // Shown, not refused: reading another installation's location harms nothing.
    if (Result<std::optional<std::string>> owner = inst->OtherOwner(cia); owner.ok() && *owner) view.otherOwner = **owner;
    Result<std::shared_ptr<DB>> db = inst->OpenDatabase(cia);
    if (!db.ok()) return fail(db.error().message());
    if (Error err = EnsureParkedTable(**db); !err.ok()) return fail(cia.Name + ": " + err.message());
    if (Error err = EnsureConflictsTable(**db); !err.ok()) return fail(cia.Name + ": " + err.message());
    if (!durability)  // one server for every location
      if (Result<ServerDurability> read = ReadServerDurability(**db); read.ok()) durability = *read;
    if (Error err = ReadQueueCounts(**db, state); !err.ok()) {
      return fail("no se pudo leer la cola de " + cia.Name + ": " + err.message());
    }
    states.push_back(std::move(view));
  }
  Liveness live;
  live.service = viewOf("zurtsync");
  live.http = viewOf("zurtsync-http");
  live.engine = viewOf("zurtsync-eventos");
  live.httpAnswers = httpAnswers(inst->Config.PortSrv);
  live.engineTicking = live.engine.running && live.engine.rec->Ticking(Clock::now());

  bool blocked = false;
  for (const LocationView& v : states) blocked = blocked || v.state.Blocked();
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
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (live.WorkerDown()) return 3;
  return blocked ? 2 : 0;
}

}  // namespace zurt
