// Customer balances at the hub: the sum of the customer's receivables,
// written back to `clientes` as an ACTSDOCLI event.
#include "location/location.h"

namespace zurt {

Error Location::ProcesarSaldoCliente(const std::string& numcli, const TipoProcesamiento& tipo) {
  Result<bool> exists = MySQL.ExisteCliente(numcli);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error();
  Result<double> saldo = MySQL.CalcularSaldoCliente(numcli);
  if (!saldo.ok()) return saldo.error();

  SaldoCliente record;
  record.Numcli = numcli;
  record.Saldo = FormatFixed(*saldo, 2);
  return derivedEvent("ACTSDOCLI", numcli, "clientes", record, tipo);
}

}  // namespace zurt
