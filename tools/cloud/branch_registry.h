// The branches the service knows, loaded once from a JSON file:
//   [{"rfc": "ABC010101XY9", "apikey": "k-1", "idubicacion": 42, "nombre": "Matriz"}, ...]
// The API key identifies a branch on every sync request; rfc + apikey
// together are what a branch proves when it registers a location.
// Loading rejects a document that is not such a list, an entry without
// rfc, apikey or a positive idubicacion, and an API key listed twice.
// Immutable after loading, so safe to read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/errors.h"

namespace zurt::cloud {

struct Branch {
  std::string rfc;
  std::string apikey;
  int64_t idubicacion = 0;
  std::string nombre;
};

class BranchRegistry {
 public:
  static Result<BranchRegistry> Load(const std::string& path);
  static Result<BranchRegistry> Parse(const std::string& jsonText);

  const std::vector<Branch>& All() const { return branches_; }
  // The branch with this API key (exact match), or nullptr.
  const Branch* ByApiKey(const std::string& apikey) const;
  // The branch whose API key matches exactly and whose RFC matches ignoring
  // letter case, or nullptr.
  const Branch* Validate(const std::string& rfc, const std::string& apikey) const;

 private:
  std::vector<Branch> branches_;
};

}  // namespace zurt::cloud
