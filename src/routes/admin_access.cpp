#include "routes/admin_access.h"

#include <string>

namespace zurt {
namespace {

bool isLoopback(const std::string& addr) {
  return addr == "::1" || addr.rfind("127.", 0) == 0 || addr.rfind("::ffff:127.", 0) == 0;
}

}  // namespace

bool RequireAdmin(App&, Exchange& ex) {
  if (isLoopback(ex.req.remote_addr)) return true;
  AnswerJSON(ex.res, 403, {{"msg", "Acceso denegado"}});
  return false;
}

}  // namespace zurt
