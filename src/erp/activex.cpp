/*
 * Prepares an event for the ERP and hands it over through the session's one processor. The text
 * overloads of ProcessEvent end in the one taking a parsed EventXML, which edits its own copy.
 * Errors pass through CtlError on the way out, except those of ProcesaTraspaso and Delkit, which
 * are returned as they came.
 */
#include "erp/activex.h"

#include <utility>
#include <vector>

#include "dbschema/cfdi_mensual.h"
#include "erp/alinear_campo.h"

namespace zurt {
namespace {

constexpr const char* kFldsSinAtributos = "El nodo flds no tientiene atributos";
constexpr const char* kKeysSinAtributos = "El nodo keys no tientiene atributos";

}  // namespace

ErpSession activex::OpenSession() const { return ErpSession(NewProcessor, DirDBF); }

Error activex::ProcessEvent(std::string_view eventxml) const {
  ErpSession erp = OpenSession();
  return ProcessEvent(eventxml, erp);
}

Error activex::ProcessEvent(std::string_view eventxml, ErpSession& erp) const {
  auto parsed = ParseEventXML(eventxml);
  if (!parsed.ok()) return CtlError(parsed.error());
  return ProcessEvent(std::move(*parsed), erp);
}

Error activex::ProcessEvent(EventXML event, ErpSession& erp) const {
  std::vector<Action> kept;
  std::string numdoc, infoTraspaso;
  for (Action& action : event.Actions) {
    // An element without attributes counts as missing; the front() call below depends on this.
    const bool hasFlds = action.Flds && !action.Flds->Attrs.empty();
    const bool hasKeys = action.Keys && !action.Keys->Attrs.empty();

    if (IsCfdiMensual(action.AttrTbl)) {
      if (!hasFlds) return CtlError(Fail(kFldsSinAtributos));
      auto processor = erp.Get();
      if (!processor.ok()) return CtlError(processor.error());
      std::string uuid = action.Dbf ? action.Dbf->AttrVal : "";
      // Only the first flds attribute is sent, whatever its name. The call precedes
      // ProcesaEventoV2 even when this action is the document's last.
      if (Error err = (*processor)->ProcesaCfdiMensual(action.AttrTbl, uuid, action.Flds->Attrs.front().value);
          !err.ok())
        return CtlError(err);
      continue;  // the CFDI travels on its own, never inside the document
    }

    if (action.AttrTbl == "trasp") {
      if (!hasFlds) return CtlError(Fail(kFldsSinAtributos));
      if (!hasKeys) return CtlError(Fail(kKeysSinAtributos));
      numdoc.clear();
      // Copied before the alignment below, so ProcesaTraspaso gets numdoc without added blanks.
      for (const XmlAttr& key : action.Keys->Attrs)
        if (key.local == "numdoc") numdoc = key.value;
      for (XmlAttr& fld : action.Flds->Attrs) {
        if (fld.local != "info") continue;
        infoTraspaso = fld.value;
        // The emptied field stays in the action, so alinearCampo still needs an "info" column in
        // the schema.
        fld.value.clear();  // the ERP gets the information through updTraspaso
      }
    }

    // With Ralign and Len 10, a char value "A12" gets seven leading blanks.
    if (action.Keys)
      for (XmlAttr& key : action.Keys->Attrs)
        if (Error err = alinearCampo(key, action.AttrTbl, TablesOf(MapTables)); !err.ok()) return CtlError(err);
    if (action.Flds)
      for (XmlAttr& fld : action.Flds->Attrs)
        if (Error err = alinearCampo(fld, action.AttrTbl, TablesOf(MapTables)); !err.ok()) return CtlError(err);
    kept.push_back(std::move(action));
  }
  // Even if no action is left, the document is still written and handed over.
  event.Actions = std::move(kept);

  auto written = WriteEventXML(event);
  if (!written.ok()) return CtlError(written.error());
  auto processor = erp.Get();
  if (!processor.ok()) return CtlError(processor.error());
  if (Error err = (*processor)->ProcesaEventoV2(*written); !err.ok()) return CtlError(err);
  // Reached only after the ERP accepted the document; empty information counts as none.
  if (!infoTraspaso.empty()) return (*processor)->ProcesaTraspaso(numdoc, infoTraspaso);
  return Error();
}

Error activex::Delkit(const std::string& numartkit, ErpSession& erp) const {
  auto processor = erp.Get();
  if (!processor.ok()) return processor.error();
  return (*processor)->Delkit(numartkit);
}

}  // namespace zurt
