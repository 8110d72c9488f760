// The ERP side of a location: prepares event documents for the ERP and hands
// them to the automation object of an ErpSession (erp/erp_session.h).
//
// ProcessEvent parses the document and walks its actions once, in order:
// - a monthly CFDI action (cfdi0324) goes to the ERP on its own, through
//   ProcesaCfdiMensual, and is taken out of the document;
// - a "trasp" action gives up its transfer information: the last "info"
//   field is remembered and blanked in the document, the last "numdoc" key
//   is remembered;
// - every key and field value is aligned for the ERP (alinearCampo, erp/alinear_campo.h).
// The edited document is written again and handed over with
// ProcesaEventoV2; when transfer information was found, ProcesaTraspaso
// follows with numdoc and that information. The first failure ends the
// event; what earlier steps handed over stays handed over.
//
// The fields are set at start-up and only read afterwards, so one activex
// serves every thread; each run brings its own session.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "dbschema/map_tables.h"
#include "erp/erp_session.h"
#include "events/events.h"
#include "utils/errors.h"

namespace zurt {

class activex {
 public:
  std::string DirDBF;             // the ERP data directory of the location
  SharedMapTables MapTables;      // the location's schema; read-only, shared with other locations
  ProcessorFactory NewProcessor;  // empty: NewRazaD(DirDBF)

  // A session on this location's ERP, for the steps of one run.
  ErpSession OpenSession() const;

  // Prepares and hands over one event document in `erp`.
  Error ProcessEvent(std::string_view eventxml, ErpSession& erp) const;
  // The same for a document the caller has already parsed.
  Error ProcessEvent(EventXML event, ErpSession& erp) const;
  // The same in a session of its own that ends with the event.
  Error ProcessEvent(std::string_view eventxml) const;
  // Asks the ERP to delete the components of a kit; the number goes as given.
  Error Delkit(const std::string& numartkit, ErpSession& erp) const;
};

}  // namespace zurt
