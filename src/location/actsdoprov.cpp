// Supplier balances at the hub: the sum of the supplier's payables, written
// back to `provedor` as an ACTSDOPROV event.
#include "location/location.h"

namespace zurt {

Error Location::ProcesarSaldoProveedor(const std::string& numprov, const TipoProcesamiento& tipo) {
  Result<bool> exists = MySQL.ExisteProveedor(numprov);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error();
  Result<double> saldo = MySQL.CalcularSaldoProveedor(numprov);
  if (!saldo.ok()) return saldo.error();

  SaldoProveedor record;
  record.Numprov = numprov;
  record.Saldo = FormatFixed(*saldo, 2);
  return derivedEvent("ACTSDOPROV", numprov, "provedor", record, tipo);
}

}  // namespace zurt
