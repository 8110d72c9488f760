// Kit deletion: before a kit's components are rewritten (MODKIT) or the kit
// is deleted (DELKIT), all its old component rows go. A kit change from
// another branch must also reach the ERP's own kit table; one posted by this
// location's ERP is already there.
#include "location/activex.h"
#include "location/location.h"

namespace zurt {

std::string RightAlign(const std::string& text, size_t width) {
  // Width counts characters, not bytes: UTF-8 continuation bytes are skipped.
  size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars < width ? std::string(width - chars, ' ') + text : text;
}

Error Location::EliminarKitDelKit(const EventXML& event, const TipoProcesamiento& tipo) {
  std::optional<std::string> numart = FindKeyInEvent(event, "numart");
  if (!numart) return Error();
  return EliminarKit(*numart, tipo);
}

Error Location::EliminarKitModKit(const EventXML& event, const TipoProcesamiento& tipo) {
  std::optional<std::string> numartkit = FindKeyInEvent(event, "numartkit");
  if (!numartkit) return Error();
  return EliminarKit(*numartkit, tipo);
}

Error Location::EliminarKit(const std::string& numartkit, const TipoProcesamiento& tipo) {
  if (Error err = MySQL.DelNumartkit(numartkit)) return err;
  if (tipo != kTipoRemoto) return Error();

  if (!Activex) return CtlError(Fail("[" + Name + "] sin enlace con el ERP"));
  return Activex->Delkit(RightAlign(numartkit, 20));
}

}  // namespace zurt
