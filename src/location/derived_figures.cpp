// Figures the hub derives from its own tables and writes back as events:
// customer balances (the sum of the receivables, to `clientes` as
// ACTSDOCLI), supplier balances (the payables, to `provedor` as ACTSDOPROV)
// and an article's global stock over every warehouse (`multialm`, to `arts`
// as ACTEXISGBL). A balance of a record that no longer exists is skipped.
// They run inside the causing event's transaction, which the hub holds
// under muxDerived (location.h).
#include "location/location.h"

namespace zurt {

Error Location::derivedFigure(const std::string& type, const std::string& key, const std::string& table,
                              Result<double> figure, int decimals, TaggedRecord& record, std::string& slot,
                              const EventRun& run) {
  if (!figure.ok()) return figure.error();
  slot = FormatFixed(*figure, decimals);
  return derivedEvent(type, key, table, record, run);
}

Error Location::ProcesarSaldoCliente(const std::string& numcli, const EventRun& run) {
  Result<bool> exists = MySQL().ExisteCliente(numcli);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error();
  SaldoCliente record;
  record.Numcli = numcli;
  return derivedFigure("ACTSDOCLI", numcli, "clientes", MySQL().CalcularSaldoCliente(numcli), 2, record, record.Saldo,
                       run);
}

Error Location::ProcesarSaldoProveedor(const std::string& numprov, const EventRun& run) {
  Result<bool> exists = MySQL().ExisteProveedor(numprov);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error();
  SaldoProveedor record;
  record.Numprov = numprov;
  return derivedFigure("ACTSDOPROV", numprov, "provedor", MySQL().CalcularSaldoProveedor(numprov), 2, record,
                       record.Saldo, run);
}

Error Location::ProcesarExistenciaGlobal(const std::string& numart, const EventRun& run) {
  ExistenciaGlobal record;
  record.Numart = numart;
  return derivedFigure("ACTEXISGBL", numart, "arts", MySQL().CalcularExistenciaGlobal(numart), 3, record,
                       record.Existencia, run);
}

Error Location::ProcesarExistenciaGlobalEvent(const EventXML& event, const EventRun& run) {
  std::optional<std::string> numart = FindKeyInEvent(event, "numart");
  if (!numart) return Error();
  return ProcesarExistenciaGlobal(*numart, run);
}

}  // namespace zurt
