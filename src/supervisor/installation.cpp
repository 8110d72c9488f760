/*
 * Gives a command its view of the branch: it enters the executable's folder, reads the
 * configuration and installation id there, and opens a location's database on request.
 * OpenInstallation has to run first, because relative paths used here and by the commands resolve
 * against the folder it enters. The Installation it returns owns the configuration that Find
 * points into, so it must outlive those pointers.
 */
#include "supervisor/installation.h"

#include "app/config_store.h"
#include "app/installation_id.h"
#include "store/database_owner.h"
#include "store/status.h"
#include "platform/process.h"
#include "utils/log.h"

namespace zurt {

Result<std::filesystem::path> EnterProgramFolder() {
  auto exe = ExecutablePath();
  if (!exe.ok()) return Fail("no se pudo conocer la carpeta del programa: " + exe.error().message());
  const std::filesystem::path dir = std::filesystem::path(*exe).parent_path();
  std::error_code ec;
  // The error_code overload reports a missing or forbidden folder as a value instead of throwing.
  std::filesystem::current_path(dir, ec);
  if (ec) return Fail("no se pudo entrar a " + dir.string() + ": " + ec.message());
  // Comes after the change of folder, so that the log folder is the one beside the executable.
  EnsureLogDir();
  return dir;
}

Result<Installation> OpenInstallation() {
  SetLogEcho(false);
  Installation inst;
  Result<std::filesystem::path> dir = EnterProgramFolder();
  if (!dir.ok()) return dir.error();
  inst.Dir = *dir;

  auto store = ConfigStore::Open(".", "config");
  if (!store.ok()) return Fail("no se pudo leer la configuracion: " + store.error().message());
  // An exception from DecodeConfig becomes a failed Result, so that both kinds of failure meet the
  // single check below.
  Result<config> decoded = [&]() -> Result<config> {
    try {
      return DecodeConfig((*store)->All());
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
  }();
  if (!decoded.ok()) return Fail("configuracion invalida: " + decoded.error().message());
  inst.Config = std::move(*decoded);
  Result<std::optional<std::string>> id = ReadInstallationID(".");
  // An unreadable id does not fail the opening: commands that only read go on, and FindWritable
  // refuses later with the stored error.
  if (id.ok()) inst.ID = *id;
  else inst.IDError = id.error();
  return inst;
}

Result<const CIA*> Installation::Find(const std::string& name) const {
  for (const CIA& cia : Config.CIAS)
    if (cia.Name == name) return &cia;
  return Fail("la ubicacion " + name + " no esta en la configuracion");
}

Result<const CIA*> Installation::FindWritable(const std::string& name) const {
  Result<const CIA*> cia = Find(name);
  if (!cia.ok()) return cia;
  // Must precede OtherOwner: an unreadable id leaves ID empty, which OtherOwner answers with "no
  // other owner", and the error would be lost.
  if (!IDError.ok()) return IDError;
  Result<std::optional<std::string>> owner = OtherOwner(**cia);
  if (!owner.ok()) return Fail("no se pudo saber a que instalacion pertenece " + name + ": " + owner.error().message());
  // Dereferencing ID is valid here because OtherOwner yields an owner only when ID has a value.
  if (*owner) return Fail(ForeignDatabaseText(name, **owner, *ID) + ": el comando no hace nada");
  return cia;
}

Result<std::optional<std::string>> Installation::OtherOwner(const CIA& cia) const {
  if (!ID) return std::optional<std::string>();
  const MySqlSettings& my = Config.MySql;
  DB server(DBConfig{my.User, my.Pswd, my.Host, my.Port, ""});
  return zurt::OtherOwner(server, cia.Name, *ID);
}

nlohmann::json Installation::StatusDocument(const CIA& cia) const {
  Result<nlohmann::json> doc = ReadStatusDocument((Dir / "status" / (cia.Name + ".json")).string());
  return doc.ok() ? std::move(*doc) : nlohmann::json::object();
}

Result<std::shared_ptr<DB>> Installation::OpenDatabase(const CIA& cia) const {
  const MySqlSettings& my = Config.MySql;
  // An operator's command needs few of the server's connections.
  SetMySQLMaxConns(2);
  OpenResult pool = OpenMYSQL(my.User, my.Pswd, my.Host, my.Port, cia.Name);
  if (!pool.err.ok()) return Fail("MySQL de la ubicacion " + cia.Name + ": " + pool.err.message());
  return pool.db;
}

}  // namespace zurt
