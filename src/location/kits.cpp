// Kit deletion: before a kit's components are rewritten (MODKIT) or the kit
// is deleted (DELKIT), all its old component rows go. A kit change from
// another branch must also reach the ERP's own kit table; one posted by this
// location's ERP is already there.
#include "erp/activex.h"
#include "location/location.h"

namespace zurt {

Error Location::EliminarKitDelKit(const EventXML& event, const EventRun& run) {
  std::optional<std::string> numart = FindKeyInEvent(event, "numart");
  if (!numart) return Error();
  return EliminarKit(*numart, run);
}

Error Location::EliminarKitModKit(const EventXML& event, const EventRun& run) {
  std::optional<std::string> numartkit = FindKeyInEvent(event, "numartkit");
  if (!numartkit) return Error();
  return EliminarKit(*numartkit, run);
}

Error Location::EliminarKit(const std::string& numartkit, const EventRun& run) {
  if (Error err = MySQL().DelNumartkit(numartkit); !err.ok()) return err;
  if (!run.erp()) return Error();

  if (!Activex()) return CtlError(Fail("[" + Name() + "] sin enlace con el ERP"));
  return Activex()->Delkit(RightAlign(numartkit, 20), *run.erp());
}

}  // namespace zurt
