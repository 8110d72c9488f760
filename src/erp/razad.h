// RazaD: the ERP's automation object seen as an EventProcessor.
//
// Each operation calls one method of the object with text arguments while
// holding `muxRazad`, the one lock of the process that keeps calls into any
// automation object strictly one at a time, across all locations.
//
// The "OK" convention of the four document operations: the call succeeded
// only when the object answered the text "OK" exactly (then the outcome of
// freeing the answer is returned). Any other text fails with that text as
// the message; an answer that is not text fails with an empty message; a
// failure of the call itself is returned as it is.
//
//   method              arguments               result
//   setdbdir            directory               ignored (NewRazaD)
//   procesarEventoV2    document                "OK" convention
//   delkit              numartkit (unchanged)   "OK" convention
//   addCfdi             tabla, uuid, cfdi       "OK" convention
//   updTraspaso         numdoc, info            "OK" convention
//   doCmd               "CLOSE DATABASES"       ignored
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "erp/event_processor.h"
#include "platform/automation.h"
#include "utils/errors.h"

namespace zurt {

// Serialises every call into any automation object of the process.
extern Mutex muxRazad;

// The ProgID the ERP registers its automation object under.
inline constexpr const char* kRazadProgID = "razad.backend";

using AutomationFactory = std::function<Result<std::unique_ptr<Automation>>(const std::string& progId)>;

class RazaD : public EventProcessor {
 public:
  RazaD(std::string directorio, std::unique_ptr<Automation> razad);
  ~RazaD() override;  // releases the object if Release was not called
  RazaD(const RazaD&) = delete;
  RazaD& operator=(const RazaD&) = delete;

  const std::string Directorio;  // the ERP data directory the object was pointed at

  Error CloseDatabases() override;
  Error Delkit(const std::string& numartkit) override;
  Error ProcesaCfdiMensual(const std::string& tabla, const std::string& uuid, std::string_view cfdimensual) override;
  Error ProcesaEventoV2(std::string_view eventov2) override;
  Error ProcesaTraspaso(const std::string& numdoc, const std::string& info) override;
  // Gives up the object. Later calls fail with an error instead of reaching it.
  void Release() override;

 private:
  Result<AutomationReply> call(const std::string& method, const std::vector<std::string>& args) REQUIRES(muxRazad);
  Error callOK(const std::string& method, const std::vector<std::string>& args);
  Error callIgnoringResult(const std::string& method, const std::vector<std::string>& args);

  std::unique_ptr<Automation> razad_ GUARDED_BY(muxRazad);  // empty after Release
};

// Creates the automation object through `create` (CreateAutomation when not
// given) and points it at `directorio` with "setdbdir", all under muxRazad.
// The first failure is returned and no RazaD is made.
Result<std::shared_ptr<RazaD>> NewRazaD(const std::string& directorio, const AutomationFactory& create = {});

}  // namespace zurt
