// The configuration store (`vip`): finds the file "config" with one of the
// known extensions in a folder (the first in ConfigExtensions() order wins;
// a file without extension is never found), reads it into one tree with
// every record key in lower case (entries of lists keep their keys as
// written), gets and sets values by dotted key path without regard to case,
// and writes the tree back to the same file in the same format, atomically,
// leaving it 0600 (the owner's only: it holds the MySQL password and the
// keys) whatever bits it had.
#pragma once

#include <memory>
#include <string>

#include "app/config_formats.h"
#include "utils/errors.h"

namespace zurt {

class ConfigStore {
 public:
  static Result<std::unique_ptr<ConfigStore>> Open(const std::string& dir = ".", const std::string& base = "config");

  // The value at a dotted path ("mysql.host"), null when absent.
  ConfigTree Get(const std::string& path) const;
  // Sets the value at a dotted path, creating records on the way.
  void Set(const std::string& path, ConfigTree value);
  const ConfigTree& All() const { return tree_; }

  Error Write() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_, ext_;
  ConfigTree tree_;
};

// Lower-cases the keys of records, recursively through records but not into lists.
ConfigTree LowerCaseKeys(const ConfigTree& tree);

}  // namespace zurt
