/*
 * Get fills processor_ once and lends out a raw pointer that is valid only while the session
 * lives; the destructor reads the same field to know whether there is anything to close.
 */
#include "erp/erp_session.h"

#include <utility>

#include "erp/razad.h"

namespace zurt {

Result<std::shared_ptr<EventProcessor>> NewErpObject(const std::string& dirDBF) {
  auto razad = NewRazaD(dirDBF);
  if (!razad.ok()) return razad.error();
  return std::shared_ptr<EventProcessor>(std::move(*razad));
}

ErpSession::ErpSession(ProcessorFactory factory, std::string dirDBF)
    : factory_(std::move(factory)), dirDBF_(std::move(dirDBF)) {}

ErpSession::~ErpSession() {
  if (!processor_) return;
  RecoverError([&] {
    if (Error err = processor_->CloseDatabases(); !err.ok()) ReportError(err);
  });
  // Comes last because a released object must not be called again.
  RecoverError([&] { processor_->Release(); });
}

Result<EventProcessor*> ErpSession::Get() {
  if (processor_) return processor_.get();
  Result<std::shared_ptr<EventProcessor>> made = factory_ ? factory_(dirDBF_) : NewErpObject(dirDBF_);
  if (!made.ok()) return made.error();
  // A factory can succeed with a null pointer; processor_ stays empty then, so the next Get tries
  // again.
  if (!*made) return Fail("no se pudo crear el objeto de automatizacion");
  processor_ = std::move(*made);
  return processor_.get();
}

}  // namespace zurt
