// The branch as the operator's commands see it (zurtsync status, park,
// parked, requeue): the configuration beside the executable, each location's
// status file and its database. The commands run beside the workers and
// change nothing of theirs except through the tables they share.
//
//   auto inst = OpenInstallation();          // moves to the executable's folder
//   for (const CIA& cia : inst->Config.CIAS) { inst->StatusDocument(cia); inst->OpenDatabase(cia); }
//
// A command that writes a location's database finds it with FindWritable,
// which refuses a database that another installation owns (a configuration
// copied from another folder names it). Nothing is claimed here: only the
// workers' start makes an installation a database's owner.
//
// Log lines of the commands go to the branch's own ./logs, and not to
// standard output, which carries the commands' answers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct Installation {
  std::filesystem::path Dir;  // the executable's folder, now the working directory
  config Config;
  // instalacion.id; nullopt while no worker has started here. IDError is why
  // the file that exists cannot be read.
  std::optional<std::string> ID;
  Error IDError;

  // The location named `name` exactly; fails with a message naming it.
  Result<const CIA*> Find(const std::string& name) const;
  // As Find, and fails when another installation owns the location's
  // database, with ForeignDatabaseText and the word that nothing was done.
  // Before this installation has an id, as Find.
  Result<const CIA*> FindWritable(const std::string& name) const;
  // The installation that owns the location's database when it is not this
  // one; nullopt when it is this one, nobody, or this one has no id yet.
  Result<std::optional<std::string>> OtherOwner(const CIA& cia) const;
  // status/NAME.json; the fresh document (ids 0) when the file is missing
  // or unreadable, as a worker would make it.
  nlohmann::json StatusDocument(const CIA& cia) const;
  // A small pool on the location's database.
  Result<std::shared_ptr<DB>> OpenDatabase(const CIA& cia) const;
};

// Makes the executable's folder the working directory, with its ./logs, so
// that a command run from any folder reads and logs where the service
// does. Fails with a one-line reason.
Result<std::filesystem::path> EnterProgramFolder();

// EnterProgramFolder, then reads the configuration there. Fails with a
// one-line reason.
Result<Installation> OpenInstallation();

}  // namespace zurt
