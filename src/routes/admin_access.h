// Who may use the administrative routes of the HTTP worker: the location
// listing and edits and the metrics. Until the setting `adminhosts` names
// other addresses, only the machine itself (loopback) may.
#pragma once

#include "app/app.h"
#include "routes/exchange.h"

namespace zurt {

// True when the client's address may use the administrative routes;
// otherwise answers 403 {"msg": "Acceso denegado"} and returns false.
bool RequireAdmin(App& app, Exchange& ex);

}  // namespace zurt
