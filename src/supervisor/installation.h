// The branch as the operator's commands see it (zurtsync status, park,
// parked, requeue): the configuration beside the executable, each location's
// status file and its database. The commands run beside the workers and
// change nothing of theirs except through the tables they share.
//
//   auto inst = OpenInstallation();          // moves to the executable's folder
//   for (const CIA& cia : inst->Config.CIAS) { inst->StatusDocument(cia); inst->OpenDatabase(cia); }
//
// Log lines of the commands go to the branch's own ./logs, and not to
// standard output, which carries the commands' answers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "utils/db_mysql.h"
#include "utils/errors.h"

namespace zurt {

struct Installation {
  std::filesystem::path Dir;  // the executable's folder, now the working directory
  config Config;

  // The location named `name` exactly; fails with a message naming it.
  Result<const CIA*> Find(const std::string& name) const;
  // status/NAME.json; the fresh document (ids 0) when the file is missing
  // or unreadable, as a worker would make it.
  nlohmann::json StatusDocument(const CIA& cia) const;
  // A small pool on the location's database.
  Result<std::shared_ptr<DB>> OpenDatabase(const CIA& cia) const;
};

// Makes the executable's folder the working directory and reads the
// configuration there. Fails with a one-line reason.
Result<Installation> OpenInstallation();

}  // namespace zurt
