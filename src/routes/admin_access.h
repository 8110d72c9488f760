// Who may use the administrative routes of the HTTP API: registering,
// changing and removing locations, the location listing and the metrics.
//
// The setting `adminhosts` lists the client addresses allowed (a list, or
// one comma-separated text). Without it only loopback clients are allowed
// (127.0.0.0/8 and ::1). Addresses compare as addresses, not as texts:
// "::ffff:127.0.0.1" is 127.0.0.1 and "0:0::1" is ::1. Event intake and
// the status of one location (which needs its key) stay open to all.
//
//   void ListLocations(App& app, Exchange& ex) {
//     if (!RequireAdmin(app, ex)) return;  // answered 403
//     ...
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "routes/exchange.h"

namespace zurt {

// True when the client of `ex` may use the administrative routes. Otherwise
// answers 403 {"msg": "Acceso denegado"}, logs the refusal and returns false.
bool RequireAdmin(App& app, Exchange& ex);

// Whether `clientAddr` may administer under `adminHosts` (empty: loopback only).
bool AdminAllowed(const std::vector<std::string>& adminHosts, const std::string& clientAddr);

}  // namespace zurt
