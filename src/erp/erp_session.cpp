#include "erp/erp_session.h"

#include <utility>

#include "erp/razad.h"

namespace zurt {
namespace {

Result<std::shared_ptr<EventProcessor>> make(const ProcessorFactory& factory, const std::string& dirDBF) {
  if (factory) return factory(dirDBF);
  auto razad = NewRazaD(dirDBF);
  if (!razad.ok()) return razad.error();
  return std::shared_ptr<EventProcessor>(std::move(*razad));
}

}  // namespace

ErpSession::ErpSession(ProcessorFactory factory, std::string dirDBF)
    : factory_(std::move(factory)), dirDBF_(std::move(dirDBF)) {}

ErpSession::~ErpSession() {
  if (!processor_) return;
  RecoverError([&] {
    if (Error err = processor_->CloseDatabases(); !err.ok()) ReportError(err);
  });
  RecoverError([&] { processor_->Release(); });
}

Result<EventProcessor*> ErpSession::Get() {
  if (processor_) return processor_.get();
  Result<std::shared_ptr<EventProcessor>> made = make(factory_, dirDBF_);
  if (!made.ok()) return made.error();
  if (!*made) return Fail("no se pudo crear el objeto de automatizacion");
  processor_ = std::move(*made);
  return processor_.get();
}

}  // namespace zurt
