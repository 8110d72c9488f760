// Starting one location, and the registry edits of the HTTP API.
//
// A location is built completely before it is registered: a failed attempt
// drops its half-built Location, and with it the pool it opened and the
// plug-in processes it started. A location removed or replaced later is
// released the same way once its last user (a routine or a request holding
// a snapshot) lets go of it.
#include <filesystem>

#include "app/app.h"
#include "dbschema/dbschema.h"
#include "location/activex.h"
#include "location/parked_events.h"
#include "location/qelvan.h"
#include "location/razad.h"
#include "location/status.h"
#include "plugin-interface/location_plugin.h"

namespace zurt {
namespace fs = std::filesystem;

namespace {

// The `cias` value of the store as a list; anything else cannot be edited.
Result<ConfigTree> ciasList(const ConfigStore& vip) {
  ConfigTree cias = vip.Get("cias");
  if (!cias.is_array()) return CtlError(Fail("la configuracion no tiene una lista cias"));
  return cias;
}

Result<std::shared_ptr<EventProcessor>> newErpObject(const std::string& dirDBF) {
  auto made = NewRazaD(dirDBF);
  if (!made.ok()) return made.error();
  return std::shared_ptr<EventProcessor>(std::move(*made));
}

}  // namespace

PathCheck pathOrFileExists(const std::string& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return {false, Error()};
  if (ec) return {true, Fail(ec.message())};
  return {true, Error()};
}

Error App::StartLocation(const CIA& cia) {
  std::lock_guard<std::mutex> starting(startMu_);
  auto location = startLocation(cia);
  if (!location.ok()) return location.error();
  locations_.Put(cia.ApiKey, std::move(*location));
  return {};
}

Result<std::shared_ptr<Location>> App::startLocation(const CIA& cia) {
  if (!pathOrFileExists(cia.DirDBF).exists) {
    return CtlError(Fail("El directorio de la ubicacion no existe o no es accesible"));
  }

  auto location = std::make_shared<Location>();
  location->Name = cia.Name;
  location->Concentradora = cia.RiruZazeConcentradora;

  location->Status = std::make_shared<status>();
  if (Error err = location->Status->OpenStatus("./status/" + cia.Name)) return CtlError(err);

  location->Qelvan = std::make_shared<qelvan>(cia.ApiHost, cia.ApiKey, setting("downloadhost"),
                                              setting("downloadcafile"));
  location->Qelvan->LastID = location->Status->GetLastReceivedID();

  std::vector<std::string> schemas;
  Result<std::string> base = location->Qelvan->GetSchemaBase();
  if (!base.ok()) CtlError(Fail("Falla al obtener el esquema base: " + base.error().message()));
  Result<std::string> custom = location->Qelvan->GetSchemaCustom();
  if (!custom.ok()) {
    Error err = CtlError(Fail("Falla al obtener el esquema custon: " + custom.error().message()));
    if (!base.ok()) return err;
  }

  const MySqlSettings& my = config_.MySql;
  SchemaReconciler reconciler;
  if (Error err = reconciler.SetCredentials(Credential{my.Host, my.Port, my.User, my.Pswd, cia.Name})) {
    return CtlError(Fail("Establecer las credenciales de base de datos: " + err.message()));
  }
  if (base.ok()) {
    if (Error err = reconciler.Exec(*base)) {
      return CtlError(Fail("Falla al executar el esquema base: " + err.message()));
    }
    schemas.push_back(*base);
  }
  if (custom.ok()) {
    if (Error err = reconciler.Exec(*custom)) {
      return CtlError(Fail("Falla al executar el esquema custom: " + err.message()));
    }
    schemas.push_back(*custom);
  }
  LoadMapResult loaded = SchemaReconciler::LoadMap(schemas);
  if (loaded.err) return CtlError(Fail("Falla al executar el cargar esquemas en memoria: " + loaded.err.message()));

  location->Activex = std::make_shared<activex>();
  location->Activex->MapTables = loaded.mapTables;
  location->Activex->DirDBF = cia.DirDBF;
  // Derived events of local runs reach the ERP through an object of their own.
  location->Activex->NewProcessor = newErpObject;

  // Proves the ERP's automation object can be had here; it is not kept.
  auto probe = NewRazaD(cia.DirDBF);
  if (!probe.ok()) return CtlError(probe.error());
  (*probe)->Release();

  location->MySQL.MapTables = std::move(loaded.mapTables);
  OpenResult pool = OpenMYSQL(my.User, my.Pswd, my.Host, my.Port, cia.Name);
  if (pool.err) return CtlError(Fail("Falla al abrir conexion con mysql: " + pool.err.message()));
  location->MySQL.DB = std::move(pool.db);
  location->MySQL.CheckDataInSchema = true;

  // Finished rows are no longer needed; a failure here is not worth refusing the location.
  location->MySQL.DebugEvents();
  location->MySQL.OptimizeTableEvents();
  // Where `zurtsync park` keeps the events an operator set aside.
  EnsureParkedTable(*location->MySQL.DB);

  const ConfigMYSQL pluginConfig{my.User, my.Pswd, my.Host, my.Port, cia.Name};
  for (const std::string& path : cia.Plugins) {
    auto plugin = StartLocationPlugin(cia.Name, path, cia.DirDBF, pluginConfig);
    if (!plugin.ok()) return plugin.error();  // reported by the plug-in start
    location->EventPlugins.push_back(std::move(*plugin));
    location->Plugins.push_back(path);
  }
  return location;
}

// --- registry edits ---

void App::choosePlugins(CIA& cia) const {
  if (auto running = locations_.Get(cia.ApiKey)) cia.Plugins = running->Plugins;
}

Error App::saveLocation(const CIA& cia) {
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  auto cias = ciasList(*vip_);
  if (!cias.ok()) return cias.error();

  ConfigTree entry = ConfigTree::object();
  entry["name"] = cia.Name;
  entry["dirdbf"] = cia.DirDBF;
  entry["apihost"] = cia.ApiHost;
  entry["apikey"] = cia.ApiKey;
  entry["plugins"] = cia.Plugins;
  cias->push_back(std::move(entry));

  vip_->Set("cias", std::move(*cias));
  if (Error err = vip_->Write()) return CtlError(err);
  return reloadConfig();
}

Error App::CreateLocation(CIA cia) {
  choosePlugins(cia);
  // A file that cannot take the entry is refused before anything starts,
  // so a failed creation leaves nothing running.
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  if (auto cias = ciasList(*vip_); !cias.ok()) return cias.error();

  if (Error err = StartLocation(cia)) return CtlError(err);
  if (Error err = saveLocation(cia)) return CtlError(err);
  return {};
}

Error App::RemoveLocation(const CIA& cia) {
  if (!vip_) return CtlError(Fail("la configuracion no esta abierta"));
  auto cias = ciasList(*vip_);
  if (!cias.ok()) return cias.error();

  // Only the key spelled exactly "apikey" identifies an entry.
  auto matches = [&](const ConfigTree& entry) {
    if (!entry.is_object()) return false;
    auto key = entry.find("apikey");
    return key != entry.end() && key->is_string() && key->get_ref<const std::string&>() == cia.ApiKey;
  };
  std::shared_ptr<Location> removed;
  ConfigTree kept = ConfigTree::array();
  for (auto& entry : *cias) {
    if (!matches(entry)) {
      kept.push_back(std::move(entry));
    } else if (auto gone = locations_.Remove(cia.ApiKey)) {
      removed = std::move(gone);
    }
  }

  vip_->Set("cias", std::move(kept));
  if (Error err = vip_->Write()) return CtlError(err);
  return reloadConfig();
  // `removed` is released here; its pool and plug-ins close once no
  // snapshot holds it any more.
}

Error App::UpdateLocation(CIA cia) {
  choosePlugins(cia);
  if (Error err = RemoveLocation(cia)) return CtlError(err);
  if (Error err = CreateLocation(cia)) return CtlError(err);
  return {};
}

}  // namespace zurt
