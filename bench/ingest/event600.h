// The intake benchmark's document: a customer movement padded to exactly
// 600 bytes, written by the product's writer. bench/events times reading
// it, bench/ingest posts it.
#pragma once

#include <string>

#include "support/event_doc.h"

inline std::string Event600() {
  auto doc = [](const std::string& padding) {
    return zurt::test::EventDoc("MOVCXC", "FAC-0001234")
        .Dev("CAJA-SUCURSAL-02")
        .Usr("17")
        .Src("facturacion")
        .Write("cxc")
        .Dbf("NUMCLI+NUMDOC", "  123FAC-0001234")
        .Keys({{"numcli", "123"}, {"numdoc", "FAC-0001234"}, {"tipo", "F"}})
        .Flds({{"fecha", "20240307"},
               {"importe", "1500.50"},
               {"saldo", "1500.50"},
               {"concepto", "Venta de mostrador " + padding}})
        .Xml();
  };
  return doc(std::string(600 - doc("").size(), 'x'));
}
