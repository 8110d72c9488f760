// Global stock at the hub: an article's stock summed over every warehouse
// (`multialm`), written back to `arts` as an ACTEXISGBL event.
#include "location/location.h"

namespace zurt {

Error Location::ProcesarExistenciaGlobal(const std::string& numart, const TipoProcesamiento& tipo) {
  Result<double> existencia = MySQL.CalcularExistenciaGlobal(numart);
  if (!existencia.ok()) return existencia.error();

  ExistenciaGlobal record;
  record.Numart = numart;
  record.Existencia = FormatFixed(*existencia, 3);
  return derivedEvent("ACTEXISGBL", numart, "arts", record, tipo);
}

Error Location::ProcesarExistenciaGlobalEvent(const EventXML& event, const TipoProcesamiento& tipo) {
  std::optional<std::string> numart = FindKeyInEvent(event, "numart");
  if (!numart) return Error();
  return ProcesarExistenciaGlobal(*numart, tipo);
}

}  // namespace zurt
