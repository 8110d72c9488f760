#include "location/location.h"

#include "location/convergence.h"
#include "store/own_events.h"

#include "store/conflicts.h"

#include <charconv>
#include <utility>

#include "erp/activex.h"
#include "location/hostname.h"
#include "qelvan/qelvan.h"
#include "store/status.h"

namespace zurt {

Location::Location(LocationParts parts) : parts_(std::move(parts)) {}

void Location::AddEventPlugin(std::shared_ptr<EventPlugin> plugin, std::string path) {
  parts_.EventPlugins.push_back(std::move(plugin));
  parts_.Plugins.push_back(std::move(path));
}

// --- run slots ---

RunLease::RunLease(RunLease&& other) noexcept : loc_(std::move(other.loc_)), slot_(other.slot_) {}

RunLease::~RunLease() {
  if (loc_) loc_->endRun(slot_);
}

RunLease Location::TryRun(RunSlot slot) {
  MutexLock lock(muxRutines);
  // A sending run that has decided to end lets go of its slot in a moment.
  if (slot == RunSlot::Send) routinesChanged.wait(lock, [&]() REQUIRES(muxRutines) { return !syncSendEnding; });
  bool& held = running[static_cast<size_t>(slot)];
  if (held) return RunLease();
  held = true;
  if (slot == RunSlot::Local) localMoved();
  return RunLease(shared_from_this(), slot);
}

bool Location::Running(RunSlot slot) {
  MutexLock lock(muxRutines);
  return running[static_cast<size_t>(slot)];
}

void Location::endRun(RunSlot slot) {
  MutexLock lock(muxRutines);
  running[static_cast<size_t>(slot)] = false;
  if (slot == RunSlot::Send) {
    syncSendEnding = false;
    routinesChanged.notify_all();
  }
  if (slot == RunSlot::Local) localMoved();
}

// --- hand-over from local processing to sending ---

void Location::localMoved() {
  // Changing the counter under the mutex keeps a waiter from missing the step between testing its
  // condition and falling asleep.
  ++localProgress;
  routinesChanged.notify_all();
}

uint64_t Location::LocalProgress() {
  MutexLock lock(muxRutines);
  return localProgress;
}

void Location::NoteLocalApplied() {
  MutexLock lock(muxRutines);
  localMoved();
}

bool Location::WaitLocalProgress(uint64_t seen, std::chrono::milliseconds limit) {
  MutexLock lock(muxRutines);
  return routinesChanged.wait_for(lock, limit, [&]() REQUIRES(muxRutines) { return localProgress != seen; });
}

bool Location::SyncSendMayEnd(uint64_t seen) {
  MutexLock lock(muxRutines);
  if (running[static_cast<size_t>(RunSlot::Local)] || localProgress != seen) return false;
  syncSendEnding = true;
  return true;
}

Error Location::PostStatus() {
  MutexLock lock(muxStatusPost);
  nlohmann::json doc = Status()->GetJSON();
  // The cloud's dashboard shows each branch's conflicts of the last day.
  if (MySQL().Connected()) {
    if (Result<int64_t> recent = CountRecentConflicts(*MySQL().DB); recent.ok()) doc["conflicts"] = *recent;
  }
  return Qelvan()->PostStatus(doc);
}

// --- dispatcher ---

Error Location::ProcessEvent(std::string_view eventxml, const EventRun& run) {
  Result<EventXML> parsed = ParseEventXML(eventxml);
  if (!parsed.ok()) return CtlError(parsed.error());
  return ProcessEvent(eventxml, std::move(*parsed), run);
}

namespace {

// The types whose work reads and writes a figure at the hub.
bool derivesFigure(const std::string& type) {
  return type == "MOVCXC" || type == "MOVCXP" || type == "DELCXC" || type == "DELCXP" || type == "ACTEXIST";
}

}  // namespace

Error Location::ProcessEvent(std::string_view eventxml, EventXML event, const EventRun& run,
                             const std::function<Error(const EventXML& applied)>& alongside) {
  auto work = [&]() -> Error {
    if (Error err = applyEvent(eventxml, event, run); !err.ok()) return err;
    return alongside ? alongside(event) : Error();
  };
  if (Concentradora() && derivesFigure(event.Type)) {
    MutexLock derived(muxDerived);
    return MySQL().Transaction(work);
  }
  return MySQL().Transaction(work);
}

Error Location::applyEvent(std::string_view eventxml, EventXML& event, const EventRun& run) {
  const std::string& type = event.Type;

  // Work before the actions. A deleted receivable (payable) must be looked
  // up while its row still exists.
  std::string deletedOwner;
  Error err;
  if (type == "DELKIT") {
    err = EliminarKitDelKit(event, run);
  } else if (type == "MODKIT") {
    err = EliminarKitModKit(event, run);
  } else if (type == "DELCXC" && Concentradora()) {
    Result<std::string> numcli = MySQL().findNumcliByKeyCxcInEvent(event);
    if (numcli.ok()) deletedOwner = *numcli;
    else err = numcli.error();
  } else if (type == "DELCXP" && Concentradora()) {
    Result<std::string> numprov = MySQL().findNumprovByKeyCxpInEvent(event);
    if (numprov.ok()) deletedOwner = *numprov;
    else err = numprov.error();
  }
  if (!err.ok()) return CtlError(err);

  for (Action& action : event.Actions) {
    if (Error e = MySQL().ProcessAction(eventxml, action); !e.ok()) return CtlError(e);
  }

  if (!Concentradora()) return Error();
  if (type == "MOVCXC") {
    Result<std::string> numcli = MySQL().findNumcliByKeyCxcInEvent(event);
    err = numcli.ok() ? ProcesarSaldoCliente(*numcli, run) : numcli.error();
  } else if (type == "MOVCXP") {
    Result<std::string> numprov = MySQL().findNumprovByKeyCxpInEvent(event);
    err = numprov.ok() ? ProcesarSaldoProveedor(*numprov, run) : numprov.error();
  } else if (type == "DELCXC") {
    err = ProcesarSaldoCliente(deletedOwner, run);
  } else if (type == "DELCXP") {
    err = ProcesarSaldoProveedor(deletedOwner, run);
  } else if (type == "ACTEXIST") {
    err = ProcesarExistenciaGlobalEvent(event, run);
  }
  if (!err.ok()) return CtlError(err);
  return Error();
}

// --- derived events ---

Error Location::derivedEvent(const std::string& type, const std::string& ref, const std::string& table,
                             const TaggedRecord& record, const EventRun& run) {
  EventXML event;
  event.Dev = hostName;
  event.Usr = "RIRUZAZE";
  event.Loc = "1";
  event.Ref = ref;
  event.Type = type;
  event.Src = "zurt nube";
  Action action;
  action.AttrCmd = "write";
  action.AttrTbl = table;
  action.Struct = &record;
  Result<std::string> doc = event.Generate({action});
  if (!doc.ok()) return doc.error();
  Result<EventXML> parsed = ParseEventXML(*doc);
  if (!parsed.ok()) return parsed.error();

  // The derived type has no work of its own, so this does not recurse. The
  // event is this branch's own and is tracked like one (location/
  // convergence.h): a remote event the cloud orders before it gets it
  // applied again.
  std::vector<std::string> created;
  if (Error err = ProcessEvent(*doc, std::move(*parsed), EventRun::Local(),
                               [&](const EventXML& applied) {
                                 created = CreatedRows(applied);
                                 return Error();
                               });
      !err.ok())
    return err;
  if (Error err = handToErp(*doc, run); !err.ok()) return err;
  Result<int64_t> queued = MySQL().InsertEventProcessed(*doc);
  if (!queued.ok()) return queued.error();
  return TrackOwnEvent(*MySQL().DB, *queued, created);
}

Error Location::handToErp(std::string_view eventxml, const EventRun& run) {
  if (!Activex()) return CtlError(Fail("[" + Name() + "] sin enlace con el ERP"));
  // A local run has no session: the hand-over opens one of its own.
  if (!run.erp()) return Activex()->ProcessEvent(eventxml);
  return Activex()->ProcessEvent(eventxml, *run.erp());
}

std::string FormatFixed(double value, int decimals) {
  // to_chars rounds from the exact binary value like "%.*f" and, unlike
  // printf, ignores the locale (never a decimal comma). 400 characters hold
  // the widest double in fixed notation.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // 400 characters less 309 integer digits, a sign and a point leave 89 decimals for the largest
  // double; a result that does not fit comes back as an empty string.
  if (ec != std::errc()) return std::string();
  return std::string(buf, end);
}

}  // namespace zurt
