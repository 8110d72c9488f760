// Starting one location, and the registry edits of the HTTP API.
//
// A location is built completely before it is registered: a failed attempt
// drops its half-built Location, and with it the pool it opened and the
// plug-in processes it started. A location removed or replaced later is
// released the same way once its last user (a routine or a request holding
// a snapshot) lets go of it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/cloud_link.h"
#include "dbschema/dbschema.h"
#include "dbschema/map_tables_cache.h"
#include "erp/activex.h"
#include "store/parked_events.h"
#include "qelvan/qelvan.h"
#include "erp/razad.h"
#include "location/remote_cursor.h"
#include "store/status.h"
#include "store/database_owner.h"
#include "store/own_events.h"
#include "store/conflicts.h"
#include "store/event_intake.h"
#include "store/progress.h"
#include "platform/file_replace.h"
#include "plugin-interface/location_plugin.h"
#include "utils/clock.h"
#include "utils/log.h"

namespace zurt {
namespace fs = std::filesystem;

namespace {

// The `cias` value of the store as a list; anything else cannot be edited.
Result<ConfigTree> ciasList(const ConfigStore& vip) {
  ConfigTree cias = vip.Get("cias");
  if (!cias.is_array()) return CtlError(Fail("la configuracion no tiene una lista cias"));
  return cias;
}

// Where the copy of a location's schema document `kind` lives: beside its
// status file.
std::string schemaCopyPath(const std::string& name, const std::string& kind) {
  return "./status/" + name + "." + kind + ".json";
}

// The record that saveLocation and UpdateLocation add to the `cias` list:
// the five keys, and the hub flag only when an update keeps it.
ConfigTree entryFor(const CIA& cia) {
  ConfigTree entry = ConfigTree::object();
  entry["name"] = cia.Name;
  entry["dirdbf"] = cia.DirDBF;
  entry["apihost"] = cia.ApiHost;
  entry["apikey"] = cia.ApiKey;
  entry["plugins"] = cia.Plugins;
  if (cia.RiruZazeConcentradora) entry["zurtnubeconcentradora"] = true;
  return entry;
}

// `cias` without the entries whose key spelled exactly "apikey" holds
// `apiKey`; `matched` tells whether there was any.
ConfigTree withoutKey(ConfigTree& cias, const std::string& apiKey, bool& matched) {
  matched = false;
  ConfigTree kept = ConfigTree::array();
  for (auto& entry : cias) {
    auto key = entry.is_object() ? entry.find("apikey") : entry.end();
    if (entry.is_object() && key != entry.end() && key->is_string() && key->get_ref<const std::string&>() == apiKey) {
      matched = true;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  return kept;
}

// The whole file at `path`; nullopt when it cannot be opened.
Result<std::optional<std::string>> readIfPresent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<std::string>();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return CtlError(Fail("no es posible leer " + path));
  return std::optional<std::string>(text.str());
}

// The engine's progress as its database records it. The remote side takes
// up after the last remote event done (`hecho`); a location whose database
// has no record yet (new, or started by a version that kept its progress in
// the status file alone) keeps the status file's id (RemoteCursor::TakeUp).
// The status file is a report: when it names less than the database on
// either side (it is missing, damaged or an older copy, as a power cut can
// leave it) the engine writes it again from the database: the sent side
// with the time the last event was marked sent.
Error takeUpProgress(Location& loc, bool rebuildStatus) {
  DB& db = *loc.MySQL().DB;
  if (Error err = EnsureProgressTable(db); !err.ok()) return err;
  if (Error err = EnsureOwnEventsTable(db); !err.ok()) return err;
  if (Error err = EnsureConflictsTable(db); !err.ok()) return err;
  Result<std::string> receivedRebuilt = RemoteCursor::TakeUp(loc, rebuildStatus);
  if (!receivedRebuilt.ok()) return receivedRebuilt.error();
  if (!rebuildStatus) return {};
  Result<Progress> sent = ReadProgress(db, kProgressSent);
  if (!sent.ok()) return sent.error();

  std::string rebuilt = *receivedRebuilt;
  if (ReadStatusSection(loc.Status()->GetJSON(), "sent").SuccessID < sent->Hecho) {
    const std::string at = sent->HechoEn > 0
                               ? FormatRFC3339(ZonedTime::Local(Clock::time_point(std::chrono::seconds(sent->HechoEn))))
                               : NowRFC3339();
    if (Error err = loc.Status()->RestoreSentSuccess(sent->Hecho, at); !err.ok()) return err;
    rebuilt += " enviado " + std::to_string(sent->Hecho);
  }
  if (rebuilt.empty()) return {};
  if (Error err = loc.Status()->Flush(); !err.ok()) return err;
  LogService("zurtsync-eventos",
             "[" + loc.Name() + "] El status no reflejaba lo hecho; se reconstruyo desde mysql:" + rebuilt);
  return {};
}

}  // namespace

Result<bool> pathOrFileExists(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return Fail(ec.message());
  return true;
}

Error App::StartLocation(const CIA& cia) {
  MutexLock starting(startMu_);
  auto location = startLocation(cia);
  if (!location.ok()) return location.error();
  locations_.Put(cia.ApiKey, std::move(*location));
  return {};
}

Result<std::shared_ptr<Location>> App::startLocation(const CIA& cia) {
  // Only a directory known to be absent stops the start; one that cannot be
  // examined is left to the ERP object to report.
  Result<bool> dirExists = pathOrFileExists(cia.DirDBF);
  if (dirExists.ok() && !*dirExists) {
    return CtlError(Fail(kDirDBFMissing));
  }
  // Nothing is asked of a cloud whose address would carry the key in clear.
  if (Error link = CheckCloudLink(cia.ApiHost, config_.PermitirHttp); !link.ok()) {
    return CtlError(Fail("[" + cia.Name + "] " + link.message()));
  }

  LocationParts parts;
  parts.Name = cia.Name;
  parts.Concentradora = cia.RiruZazeConcentradora;

  parts.Qelvan = std::make_shared<qelvan>(cia.ApiHost, cia.ApiKey, setting("downloadhost"), setting("downloadcafile"));
  if (Result<size_t> limit = AnswerLimitFromSetting(setting("maxrespuestamb")); limit.ok()) {
    parts.Qelvan->MaxAnswerBytes = *limit;
  } else {
    ReportError(
        Fail(limit.error().message() + "; se usa el limite de " + std::to_string(kDefaultAnswerLimitMiB) + " MiB"));
  }
  if (Result<int64_t> pace = SendRateFromSetting(setting("limiteenviokbps")); pace.ok()) {
    parts.Qelvan->SendBytesPerSecond = *pace;
  } else {
    ReportError(Fail(pace.error().message() + "; se envia sin limite"));
  }

  // Without a download host the base schema is the one installed beside
  // the programs; with one, the installed copy is the last resort.
  const bool downloadHost = !setting("downloadhost").empty();
  Result<std::string> downloadedBase = Fail("downloadhost no esta configurado");
  if (downloadHost) {
    auto fetchBase = [&] { return parts.Qelvan->GetSchemaBase(); };
    downloadedBase = startupBase_ ? startupBase_->Get(fetchBase) : fetchBase();
    if (!downloadedBase.ok())
      ReportError(Fail("Falla al obtener el esquema base: " + downloadedBase.error().message()));
  }
  Result<std::string> base = downloadHost ? schemaOrCopy(cia, "base", downloadedBase) : downloadedBase;
  if (!base.ok()) base = installedBaseSchema(cia, downloadedBase.error());
  Result<std::string> downloadedCustom = parts.Qelvan->GetSchemaCustom();
  Result<std::string> custom = downloadedCustom;
  if (!downloadedCustom.ok()) {
    Error err = CtlError(Fail("Falla al obtener el esquema custon: " + downloadedCustom.error().message()));
    custom = schemaOrCopy(cia, "custom", downloadedCustom);
    if (!base.ok() && !custom.ok()) return err;
  }

  // The documents are read before anything is made: a location whose
  // documents define no table of the mirror (the queue and the system's
  // other tables are the program's own) could apply no event, and it is
  // refused with nothing created (no status file, no database, no copies).
  std::vector<std::string> schemas;
  if (base.ok()) schemas.push_back(*base);
  if (custom.ok()) schemas.push_back(*custom);
  Result<SharedMapTables> loaded = mapTables_.Load(schemas);
  if (!loaded.ok())
    return CtlError(Fail("Falla al executar el cargar esquemas en memoria: " + loaded.error().message()));
  if (TablesOf(*loaded).empty()) return CtlError(Fail(NoSchemaText(cia.Name)));

  parts.Status = std::make_shared<status>();
  if (Error err = parts.Status->OpenStatus("./status/" + cia.Name); !err.ok()) return CtlError(err);

  const MySqlSettings& my = config_.MySql;
  SchemaReconciler reconciler;
  if (Error err = reconciler.SetCredentials(Credential{my.Host, my.Port, my.User, my.Pswd, cia.Name}); !err.ok()) {
    return CtlError(Fail("Establecer las credenciales de base de datos: " + err.message()));
  }
  // The database exists now; before anything in it changes, it must be
  // this installation's (or nobody's yet, and then it becomes ours).
  OpenResult pool = OpenMYSQL(my.User, my.Pswd, my.Host, my.Port, cia.Name);
  if (!pool.err.ok()) return CtlError(Fail("Falla al abrir conexion con mysql: " + pool.err.message()));
  parts.MySQL.DB = std::move(pool.db);
  Result<DatabaseOwnerRecord> owner = ClaimDatabase(*parts.MySQL.DB, cia.Name, installationID_);
  if (!owner.ok()) return owner.error();
  parts.InstallationID = installationID_;
  parts.Qelvan->KeyScope = EventKeyScope(owner->Installation, owner->Since, cia.Name);
  // The queue is the program's, whatever the documents say of it.
  if (Error err = reconciler.ExecOwnTables(); !err.ok()) {
    return CtlError(Fail("Falla al preparar las tablas de zurtsync: " + err.message()));
  }
  if (base.ok()) {
    if (Error err = reconciler.Exec(*base); !err.ok()) {
      return CtlError(Fail("Falla al executar el esquema base: " + err.message()));
    }
  }
  if (custom.ok()) {
    if (Error err = reconciler.Exec(*custom); !err.ok()) {
      return CtlError(Fail("Falla al executar el esquema custom: " + err.message()));
    }
  }
  // Fresh documents that applied and loaded cleanly become the copies a
  // later start falls back on when the cloud cannot be reached.
  for (const auto& [kind, downloaded] : {std::pair{"base", &downloadedBase}, {"custom", &downloadedCustom}}) {
    if (!downloaded->ok()) continue;
    if (Error err = WriteFileAtomic(schemaCopyPath(cia.Name, kind), **downloaded); !err.ok()) ReportError(err);
  }

  parts.Activex = std::make_shared<activex>();
  parts.Activex->MapTables = *loaded;
  parts.Activex->DirDBF = cia.DirDBF;
  // Derived events of local runs reach the ERP through an object of their own.
  parts.Activex->NewProcessor = NewErpObject;

  // Proves the ERP's automation object can be had here; it is not kept.
  auto probe = NewRazaD(cia.DirDBF);
  if (!probe.ok()) return CtlError(probe.error());
  (*probe)->Release();

  parts.MySQL.MapTables = *loaded;
  parts.MySQL.CheckDataInSchema = true;
  auto location = std::make_shared<Location>(std::move(parts));
  // Only the engine writes the status file after start-up.
  const bool engine = role_ == ProcessRole::Engine;
  if (Error err = takeUpProgress(*location, engine); !err.ok())
    return CtlError(Fail("Falla al leer el progreso del motor: " + err.message()));
  if (engine) location->Status()->HoldSuccessesFor(kEngineStatusEvery);
  // The first unsent own events may have reached the cloud in a post whose
  // answer the last engine never committed: under way until sent again.
  if (engine) {
    Result<std::vector<int64_t>> inFlight = FirstUnsentOwnEvents(*location->MySQL().DB, kMostEventsPerPost);
    if (!inFlight.ok()) return CtlError(Fail("Falla al leer los eventos propios: " + inFlight.error().message()));
    location->OwnPosts().Begin(*inFlight);
  }

  // Finished rows are no longer needed; a failure here is not worth refusing
  // the location. Rebuilding the table only pays when rows went.
  // The queue stores any valid UTF-8 document; a location that cannot store
  // what its ERP posts must not start.
  if (Error err = location->MySQL().EnsureQueueUtf8mb4(); !err.ok()) {
    return CtlError(Fail("Falla al preparar la tabla eventosv2 para utf8mb4: " + err.message()));
  }
  if (Result<uint64_t> deleted = location->MySQL().DebugEvents(); !deleted.ok() || *deleted > 0)
    (void)location->MySQL().OptimizeTableEvents();
  // Intake learns through the token whether an insert cut short was stored.
  if (Error err = EnsureQueueToken(*location->MySQL().DB); !err.ok()) {
    return CtlError(Fail("Falla al preparar la tabla eventosv2 para sus tokens: " + err.message()));
  }
  // Where `zurtsync park` keeps the events an operator set aside.
  (void)EnsureParkedTable(*location->MySQL().DB);

  const ConfigMYSQL pluginConfig{my.User, my.Pswd, my.Host, my.Port, cia.Name};
  for (const std::string& path : cia.Plugins) {
    auto plugin = StartLocationPlugin(cia.Name, path, cia.DirDBF, pluginConfig);
    if (!plugin.ok()) return plugin.error();  // reported by the plug-in start
    location->AddEventPlugin(std::move(*plugin), path);
  }
  return location;
}

Result<std::optional<std::string>> App::ForeignOwner(const std::string& name) const {
  const MySqlSettings& my = config_.MySql;
  DB server(DBConfig{my.User, my.Pswd, my.Host, my.Port, ""});
  return OtherOwner(server, name, installationID_);
}

Result<std::string> App::schemaOrCopy(const CIA& cia, const char* kind, Result<std::string> downloaded) const {
  if (downloaded.ok()) return downloaded;
  const std::string path = schemaCopyPath(cia.Name, kind);
  Result<std::optional<std::string>> copy = readIfPresent(path);
  if (!copy.ok()) return copy.error();
  if (!*copy) return downloaded;
  LogService(ServiceName(role_), "[" + cia.Name + "] Sin esquema " + kind + " de QELVAN (" +
                                     downloaded.error().message() + "); se usa la copia guardada en " + path);
  return std::move(**copy);
}

std::string NoSchemaText(const std::string& name) {
  return "[" + name + "] No hay esquema para el espejo de la ubicacion (ni esquema base: configure downloadhost o " +
         "instale " + kInstalledBaseSchema + " junto a los programas; ni tablas en el esquema custom de QELVAN); " +
         "la ubicacion no se crea";
}

Result<std::string> App::installedBaseSchema(const CIA& cia, const Error& why) const {
  Result<std::optional<std::string>> installed = readIfPresent(kInstalledBaseSchema);
  if (!installed.ok()) return installed.error();
  if (!*installed) return Fail(std::string("no hay ") + kInstalledBaseSchema + " junto a los programas");
  LogService(ServiceName(role_), "[" + cia.Name + "] Sin esquema base de descarga (" + why.message() +
                                     "); se usa el esquema base instalado " + kInstalledBaseSchema);
  return std::move(**installed);
}

// --- registry edits ---

void App::choosePlugins(CIA& cia) const {
  if (auto running = locations_.Get(cia.ApiKey)) cia.Plugins = running->Plugins();
}

Error App::writeCias(ConfigTree cias) {
  vip_->Set("cias", std::move(cias));
  if (Error err = vip_->Write(); !err.ok()) return CtlError(err);
  return reloadConfig();
}

Error App::saveLocation(const CIA& cia) {
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  auto cias = ciasList(*vip_);
  if (!cias.ok()) return cias.error();
  cias->push_back(entryFor(cia));
  return writeCias(std::move(*cias));
}

Error App::CreateLocation(CIA cia) {
  choosePlugins(cia);
  cia.RiruZazeConcentradora = false;
  // A file that cannot take the entry is refused before anything starts,
  // so a failed creation leaves nothing running.
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  if (auto cias = ciasList(*vip_); !cias.ok()) return cias.error();

  if (Error err = StartLocation(cia); !err.ok()) return CtlError(err);
  if (Error err = saveLocation(cia); !err.ok()) return CtlError(err);
  return {};
}

Error App::RemoveLocation(const CIA& cia) {
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  auto cias = ciasList(*vip_);
  if (!cias.ok()) return cias.error();

  // Only the key spelled exactly "apikey" identifies an entry; the registry
  // forgets the location only when the file named it.
  bool matched = false;
  ConfigTree kept = withoutKey(*cias, cia.ApiKey, matched);
  std::shared_ptr<Location> removed = matched ? locations_.Remove(cia.ApiKey) : nullptr;
  return writeCias(std::move(kept));
  // `removed` is released here; its pool and plug-ins close once no
  // snapshot holds it any more.
}

Error App::UpdateLocation(const std::string& apiKey, CIA cia) {
  std::shared_ptr<Location> running = locations_.Get(apiKey);
  if (!running) return CtlError(Fail("la ubicacion a modificar no esta registrada"));
  // Another running location's key would silently drop that location.
  if (cia.ApiKey != apiKey && locations_.Get(cia.ApiKey)) {
    return CtlError(Fail("la nueva clave ya pertenece a otra ubicacion registrada"));
  }
  cia.Plugins = running->Plugins();
  cia.RiruZazeConcentradora = running->Concentradora();
  running.reset();
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  auto cias = ciasList(*vip_);
  if (!cias.ok()) return cias.error();

  Result<std::shared_ptr<Location>> started = [&] {
    MutexLock starting(startMu_);
    return startLocation(cia);
  }();
  if (!started.ok()) return CtlError(started.error());
  locations_.Replace(apiKey, cia.ApiKey, std::move(*started));

  bool matched = false;
  ConfigTree kept = withoutKey(*cias, apiKey, matched);
  kept.push_back(entryFor(cia));
  if (Error err = writeCias(std::move(kept)); !err.ok()) return CtlError(err);
  return {};
}

}  // namespace zurt
