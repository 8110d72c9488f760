/*
 * Reads a posted status into its sent and received sides, leaving defaults where a part is absent.
 * ParseBranchStatus hands the document to Side once per section, and Side takes its ids through
 * Id.
 */
#include "branch_status.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "json_fields.h"

namespace zurt::cloud {

namespace {

// An id that is missing or not a number, such as "41" in quotes, gives 0, the same value as no id
// at all.
int64_t Id(const nlohmann::json& obj) {
  const auto* v = FindField(obj, "id");
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The cast drops the fraction, so 41.0 and 41.9 both give 41.
    return std::isfinite(d) ? static_cast<int64_t>(d) : 0;
  }
  return 0;
}

StatusSide Side(const nlohmann::json& doc, const char* name) {
  StatusSide side;
  const auto* section = FindField(doc, name);
  if (!section) return side;
  if (const auto* ok = FindField(*section, "success")) {
    side.successId = Id(*ok);
    side.successTime = TextField(*ok, "datetime").value_or("");
  }
  if (const auto* bad = FindField(*section, "failure")) {
    side.failureId = Id(*bad);
    side.failureTime = TextField(*bad, "datetime").value_or("");
    side.failureDescription = TextField(*bad, "description").value_or("");
  }
  return side;
}

}  // namespace

Result<BranchStatus> ParseBranchStatus(const std::string& jsonText) {
  nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("el status debe ser un objeto JSON");
  BranchStatus status{Side(doc, "sent"), Side(doc, "received")};
  // A negative, fractional or quoted count leaves the default -1.
  if (const auto* n = FindField(doc, "conflicts"); n && n->is_number_integer() && n->get<int64_t>() >= 0)
    status.conflicts = n->get<int64_t>();
  return status;
}

}  // namespace zurt::cloud
