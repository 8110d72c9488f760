// The interface through which the rest of the system reaches the ERP's
// automation object. `RazaD` (razad.h) implements it; tests may record.
// Every operation returns an empty Error on success. After Release the
// object must not be called again.
#pragma once

#include <string>
#include <string_view>

#include "utils/errors.h"

namespace zurt {

class EventProcessor {
 public:
  virtual ~EventProcessor() = default;
  virtual Error CloseDatabases() = 0;
  virtual Error Delkit(const std::string& numartkit) = 0;
  virtual Error ProcesaCfdiMensual(const std::string& tabla, const std::string& uuid, std::string_view cfdimensual) = 0;
  virtual Error ProcesaEventoV2(std::string_view eventov2) = 0;
  virtual Error ProcesaTraspaso(const std::string& numdoc, const std::string& info) = 0;
  virtual void Release() = 0;
};

}  // namespace zurt
