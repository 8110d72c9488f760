/*
 * Turns EventProcessor operations into named calls on an Automation object. The document
 * operations go through callOK and CloseDatabases through callIgnoringResult; both take muxRazad
 * and then use call, which fails once the object has been released. NewRazaD creates the object
 * and sets its directory under the same lock.
 */
#include "erp/razad.h"

#include <utility>

namespace zurt {

Mutex muxRazad;

RazaD::RazaD(std::string directorio, std::unique_ptr<Automation> razad)
    : Directorio(std::move(directorio)), razad_(std::move(razad)) {}

RazaD::~RazaD() { Release(); }

Result<AutomationReply> RazaD::call(const std::string& method, const std::vector<std::string>& args) {
  if (!razad_) return Fail("el objeto de automatizacion ya fue liberado");
  return razad_->Call(method, args);
}

Error RazaD::callOK(const std::string& method, const std::vector<std::string>& args) {
  MutexLock lock(muxRazad);
  auto reply = call(method, args);
  if (!reply.ok()) return reply.error();
  if (!reply->text) return Fail("");
  // The match is exact: "ok" or "OK " comes back as a failure carrying that text.
  if (*reply->text != "OK") return Fail(*reply->text);
  return reply->released;
}

Error RazaD::callIgnoringResult(const std::string& method, const std::vector<std::string>& args) {
  MutexLock lock(muxRazad);
  // Only the answer is dropped; a call that fails, or finds the object released, still returns its
  // error.
  return call(method, args).error();
}

Error RazaD::CloseDatabases() { return callIgnoringResult("doCmd", {"CLOSE DATABASES"}); }

Error RazaD::Delkit(const std::string& numartkit) { return callOK("delkit", {numartkit}); }

Error RazaD::ProcesaCfdiMensual(const std::string& tabla, const std::string& uuid, std::string_view cfdimensual) {
  return callOK("addCfdi", {tabla, uuid, std::string(cfdimensual)});
}

Error RazaD::ProcesaEventoV2(std::string_view eventov2) { return callOK("procesarEventoV2", {std::string(eventov2)}); }

Error RazaD::ProcesaTraspaso(const std::string& numdoc, const std::string& info) {
  return callOK("updTraspaso", {numdoc, info});
}

void RazaD::Release() {
  MutexLock lock(muxRazad);
  // The destructor calls Release too, so a second call must find razad_ empty and do nothing.
  if (!razad_) return;
  razad_->Release();
  razad_.reset();
}

Result<std::shared_ptr<RazaD>> NewRazaD(const std::string& directorio, const AutomationFactory& create) {
  // Declared outside the locked block so it can move into the RazaD afterwards. For the same
  // reason the failure path empties it by hand, or it would be destroyed after the lock was gone.
  std::unique_ptr<Automation> object;
  {
    MutexLock lock(muxRazad);
    auto created = create ? create(kRazadProgID) : CreateAutomation(kRazadProgID);
    if (!created.ok()) return created.error();
    object = std::move(*created);
    if (!object) return Fail("no se pudo crear el objeto " + std::string(kRazadProgID));
    auto set = object->Call("setdbdir", {directorio});
    if (!set.ok()) {
      object->Release();
      object.reset();  // while the lock is held, like every call into it
      return set.error();
    }
  }
  // RazaD's own operations take the lock again.
  return std::make_shared<RazaD>(directorio, std::move(object));
}

}  // namespace zurt
