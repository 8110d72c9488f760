// zurtsync park, parked and requeue: setting aside the event that blocks a
// location, listing what was set aside, and putting a local one back in the
// queue. Only the blocking event (the failure the status file records for
// its side) may be parked, so the order of events is never silently broken.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "dbschema/map_tables_cache.h"
#include "erp/activex.h"
#include "store/parked_events.h"
#include "store/status.h"
#include "supervisor/installation.h"
#include "supervisor/operator_commands.h"
#include "utils/log.h"

namespace zurt {
namespace {

// A positive decimal id, or 0.
int64_t parseID(const std::string& text) {
  // Eighteen digits reach at most 999999999999999999, below the int64_t limit of about 9.22e18, so
  // stoll cannot overflow. A sign, a space or a letter gives 0, as does "0" itself, while "007"
  // gives 7.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(text);
}

// The location's pool with the table of parked events in place.
Result<std::shared_ptr<DB>> openParked(const Installation& inst, const CIA& cia) {
  Result<std::shared_ptr<DB>> db = inst.OpenDatabase(cia);
  if (!db.ok()) return db;
  // The location's name is put in front because parked can walk through several of them.
  if (Error err = EnsureParkedTable(**db); !err.ok()) return Fail(cia.Name + ": " + err.message());
  return db;
}

// Hands a remote event set aside with an uncertain ERP outcome to the ERP,
// through an object of its own, with the schema the workers last loaded
// for the location (the copies beside its status file).
Error handToErp(const CIA& cia, const std::string& xml) {
  std::vector<std::string> schemas;
  for (const char* kind : {"base", "custom"}) {
    // The relative path works because OpenInstallation has already made the executable's folder
    // the working directory.
    std::ifstream in("./status/" + cia.Name + "." + kind + ".json", std::ios::binary);
    // A missing copy is skipped, and one of the two is enough to go on. When both exist, Load
    // receives base before custom.
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    schemas.push_back(text.str());
  }
  if (schemas.empty()) return Fail("no hay copia del esquema de " + cia.Name + "; arranque el servicio una vez");
  MapTablesCache cache;
  Result<SharedMapTables> loaded = cache.Load(schemas);
  if (!loaded.ok()) return loaded.error();
  activex erp;
  erp.DirDBF = cia.DirDBF;
  erp.MapTables = *loaded;
  return erp.ProcessEvent(xml);
}

// Refuses any event but the one blocking `side` of the location.
Error checkBlocking(const std::string& name, const char* sideWord, const StatusSection& side, int64_t id) {
  const std::string idText = std::to_string(id);
  // Zero means that no failure is recorded for this side. It is tested first, so that the message
  // below never names an event 0 as the blocker.
  if (side.FailureID == 0) {
    return Fail("el lado " + std::string(sideWord) + " de " + name +
                " no esta bloqueado; solo se puede apartar el evento que lo bloquea");
  }
  // With event 120 blocking, a request for 121 is refused and the message names 120, which tells
  // the operator the id to use.
  if (side.FailureID != id) {
    return Fail("el evento " + std::string(sideWord) + " " + idText + " no es el que bloquea " + name +
                "; lo bloquea el evento " + std::to_string(side.FailureID));
  }
  return {};
}

}  // namespace

int ParkCommand(const CommandArgs& args) {
  const char* usage = "uso: zurtsync park NOMBRE local|remote ID --reason TEXTO";
  const std::vector<std::string>& words = args.words;
  const std::string reason = args.Value("--reason");
  const bool haveReason = args.Has("--reason");
  // The verb's row asks for exactly three words, so indexes 0 to 2 exist.
  const std::string& name = words[0];
  const std::string& side = words[1];
  const int64_t id = parseID(words[2]);
  // Side, id and reason are checked before OpenInstallation, so a mistyped command ends without
  // opening the configuration or MySQL.
  if (side != kParkedLocal && side != kParkedRemote)
    return FailCommand("park", "el lado debe ser local o remote; " + std::string(usage));
  if (id <= 0) return FailCommand("park", "el id debe ser un numero positivo: " + words[2]);
  // A reason of only spaces or tabs counts as missing, since the text is kept to explain the
  // parking later.
  if (!haveReason || reason.find_first_not_of(" \t") == std::string::npos) {
    return FailCommand("park", "falta el motivo (--reason TEXTO)");
  }

  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return FailCommand("park", inst.error().message());
  Result<const CIA*> cia = inst->FindWritable(name);
  if (!cia.ok()) return FailCommand("park", cia.error().message());
  const bool local = side == kParkedLocal;
  const nlohmann::json doc = inst->StatusDocument(**cia);
  // A local event fails on its way out, so its failure is under "sent"; a remote one fails on its
  // way in, under "received".
  const StatusSection section = ReadStatusSection(doc, local ? "sent" : "received");
  if (Error err = checkBlocking(name, local ? "local" : "remoto", section, id); !err.ok()) {
    return FailCommand("park", err.message());
  }

  Result<std::shared_ptr<DB>> db = openParked(*inst, **cia);
  if (!db.ok()) return FailCommand("park", db.error().message());
  // Parking does not rewrite the status file, so the same event can still appear as the blocker
  // until the engine runs again. This lookup catches a second park in that interval.
  Result<std::optional<ParkedEvent>> already = FindParkedEvent(**db, side, id);
  if (!already.ok()) return FailCommand("park", already.error().message());
  if (*already) {
    return FailCommand("park", "el evento " + side + " " + words[2] + " de " + name +
                                   " ya esta apartado; el motor lo saltara en su proxima corrida");
  }
  // The failure text from the status file is passed along with the operator's reason, so that the
  // record holds both what went wrong and why it was set aside.
  Error parked = local ? ParkLocalEvent(**db, id, section.SuccessID, section.FailureDescription, reason)
                       : ParkRemoteEvent(**db, id, section.FailureDescription, reason);
  if (!parked.ok()) return FailCommand("park", parked.message());

  const std::string what = std::string("Evento ") + (local ? "local " : "remoto ") + words[2];
  // Reached only once the event is parked, so the log holds no entry for a refused or failed
  // attempt.
  LogService("zurtsync", "[" + name + "] " + what + " apartado por el operador. Motivo: " + reason);
  SayToOperator(what + " de " + name + " apartado. " +
                (local ? "Salio de la cola; el motor sigue con los siguientes en su proxima corrida.\n"
                       : "El motor lo saltara y seguira con los siguientes en su proxima corrida.\n"));
  return 0;
}

int ParkedCommand(const CommandArgs& args) {
  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return FailCommand("parked", inst.error().message());
  std::vector<const CIA*> cias;
  if (args.words.empty()) {
    // Iterates by reference because the addresses are kept: they must point into inst's
    // configuration, not at a loop copy that is gone after each turn.
    for (const CIA& cia : inst->Config.CIAS) cias.push_back(&cia);
  } else {
    Result<const CIA*> one = inst->Find(args.words[0]);
    if (!one.ok()) return FailCommand("parked", one.error().message());
    cias.push_back(*one);
  }

  // The text is gathered for all the chosen locations before anything is printed. If one database
  // fails, the operator gets only the error, not a list that looks complete.
  std::string out;
  for (const CIA* cia : cias) {
    Result<std::shared_ptr<DB>> db = openParked(*inst, *cia);
    if (!db.ok()) return FailCommand("parked", db.error().message());
    Result<std::vector<ParkedEvent>> list = ListParkedEvents(**db);
    if (!list.ok()) return FailCommand("parked", list.error().message());
    for (const ParkedEvent& e : *list) {
      out += cia->Name + "  " + e.Side + "  " + std::to_string(e.ID) + "  apartado " + e.ParkedAt +
             (e.Pending ? "  (pendiente: el motor lo saltara en su proxima corrida)" : "") + "\n";
      out += "    motivo: " + e.Reason + "\n";
      out += "    error:  " + e.Error + "\n";
    }
  }
  SayToOperator(out.empty() ? "No hay eventos apartados\n" : out);
  return 0;
}

int RequeueCommand(const CommandArgs& command) {
  const std::vector<std::string>& args = command.words;
  const int64_t id = parseID(args[1]);
  if (id <= 0) return FailCommand("requeue", "el id debe ser un numero positivo: " + args[1]);
  Result<Installation> inst = OpenInstallation();
  if (!inst.ok()) return FailCommand("requeue", inst.error().message());
  // Looked up with FindWritable, unlike parked, because this command changes the location's
  // database.
  Result<const CIA*> cia = inst->FindWritable(args[0]);
  if (!cia.ok()) return FailCommand("requeue", cia.error().message());
  Result<std::shared_ptr<DB>> db = openParked(*inst, **cia);
  if (!db.ok()) return FailCommand("requeue", db.error().message());

  // The command takes an id without a side, and a local and a remote event may carry the same
  // number, so both are looked up.
  Result<std::optional<ParkedEvent>> remote = FindParkedEvent(**db, kParkedRemote, id);
  Result<std::optional<ParkedEvent>> local = FindParkedEvent(**db, kParkedLocal, id);
  // The remote path needs both lookups to succeed and no local event with this id, so a local one
  // takes precedence. In every other case control goes on to RequeueParkedEvent, whose own error
  // is the one reported.
  if (remote.ok() && *remote && local.ok() && !*local) {
    // The stored reason tells the remote events apart: only one marked with kResultadoIncierto
    // goes on to the ERP, and one parked with some other text is refused.
    if ((*remote)->Reason != kResultadoIncierto) {
      return FailCommand("requeue", "el evento " + args[1] +
                                        " apartado es remoto; solo un evento local puede volver a la cola (el remoto "
                                        "debe corregirse en la nube)");
    }
    // Its MySQL step is applied; only the ERP call is in doubt, and a person
    // has checked that the ERP does not have it.
    if (Error err = handToErp(**cia, (*remote)->XML); !err.ok()) return FailCommand("requeue", "ERP: " + err.message());
    // The record is dropped only after the ERP call succeeds, so a failed hand-over leaves the
    // event parked for another try. A failure of this line itself comes after delivery, so its
    // status 1 does not mean that the ERP lacks the event.
    if (Error err = DropParkedEvent(**db, kParkedRemote, id); !err.ok()) return FailCommand("requeue", err.message());
    const std::string what = "Evento remoto apartado " + args[1] + " entregado al ERP";
    LogService("zurtsync", "[" + args[0] + "] " + what);
    SayToOperator(what + " (" + args[0] + ")\n");
    return 0;
  }
  // The event returns under a new id, not its old one. The message gives both, for instance 120
  // returned as 134, so that it can still be followed in the queue.
  Result<int64_t> newID = RequeueParkedEvent(**db, id);
  if (!newID.ok()) return FailCommand("requeue", newID.error().message());

  const std::string what = "Evento local apartado " + args[1] + " devuelto a la cola como " + std::to_string(*newID);
  LogService("zurtsync", "[" + args[0] + "] " + what);
  SayToOperator(what + " (" + args[0] + ")\n");
  return 0;
}

}  // namespace zurt
