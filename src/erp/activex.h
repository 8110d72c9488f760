// The ERP side of a location: prepares event documents for the ERP and hands
// them to the automation object attached to the location.
//
// ProcessEvent parses the document and walks its actions once, in order:
// - a monthly CFDI action (cfdi0324) goes to the ERP on its own, through
//   ProcesaCfdiMensual, and is taken out of the document;
// - a "trasp" action gives up its transfer information: the last "info"
//   field is remembered and blanked in the document, the last "numdoc" key
//   is remembered;
// - every key and field value is aligned for the ERP (alinearCampo).
// The edited document is written again and handed over with
// ProcesaEventoV2; when transfer information was found, ProcesaTraspaso
// follows with numdoc and that information. The first failure ends the
// event; what earlier steps handed over stays handed over.
//
// The attached object: a remote run attaches one for its duration and
// releases it at its end. An event that arrives while none is attached (the
// derived events of a local run) gets an object of its own, created for the
// location's DirDBF, told to close its databases and released when the event
// is done, so that it reaches the ERP too and no released object is called.
//
// Thread-safe: the attached object may be attached, read and released from
// different threads. The calls into the ERP are serialised by muxRazad.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "dbschema/map_tables.h"
#include "erp/event_processor.h"
#include "events/events.h"
#include "utils/errors.h"

namespace zurt {

class activex {
 public:
  // Makes the object for an event that finds none attached.
  using ProcessorFactory = std::function<Result<std::shared_ptr<zurt::EventProcessor>>(const std::string& dirDBF)>;

  std::string DirDBF;         // the ERP data directory of the location
  SharedMapTables MapTables;  // the location's schema; read-only, shared with other locations
  ProcessorFactory NewProcessor;  // empty: NewRazaD(DirDBF)

  activex() = default;
  activex(const activex& other);  // copies the fields and the attached object
  activex& operator=(const activex& other);

  // Prepares and hands over one event document.
  Error ProcessEvent(std::string_view eventxml);
  // The same for a document the caller has already parsed.
  Error ProcessEvent(EventXML event);
  // Asks the ERP to delete the components of a kit; the number goes as given.
  Error Delkit(const std::string& numartkit);

  // The attached object, if any.
  std::shared_ptr<zurt::EventProcessor> EventProcessor() const;
  // Attaches `processor`, replacing (without releasing) any other.
  void Attach(std::shared_ptr<zurt::EventProcessor> processor);
  // Releases the attached object and detaches it. Nothing attached: nothing done.
  void Release();

  // Aligns one key or field value for the ERP: a column whose type is not
  // "int", "date", "boolean", "decimal" or "tinyint" and that is marked
  // Ralign is right-aligned in Len characters (padded with blanks, a longer
  // value left whole). A column missing from the schema is an error.
  Error alinearCampo(XmlAttr& attr, const std::string& table) const;

 private:
  mutable Mutex mu_;
  std::shared_ptr<zurt::EventProcessor> processor_ GUARDED_BY(mu_);
};

}  // namespace zurt
