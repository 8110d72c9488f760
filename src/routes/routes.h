// The handlers of the HTTP API, one per route of the table in router.h.
//
// Event intake and location status:
//   Greeting        GET /                       plain text: version and logs path
//   Hello           GET /tolvane/v1/hello       {"msg": "Hello Tolvane"}
//   PostEvent       POST /tolvane/v1/events     checks and stores one event document
//   ListLocations   GET /tolvane/v1/locations   every location with its status
//   GetStatus       GET /tolvane/v1/locations/:apikey
// Location management (each validates RFC and key with the cloud first).
// These, the listing and the metrics answer only the clients of
// admin_access.h (the router's gates check them before a body is read):
//   PostLocation    POST /tolvane/v1/locations
//   UpdateLocation  PUT /tolvane/v1/locations/:apikey
//   RemoveLocation  DELETE /tolvane/v1/locations/:apikey
// Operations:
//   GetMetrics      GET /tolvane/v1/metrics     Prometheus text (metrics.h)
//   GetPanel        GET /tolvane/v1/panel       the branch's status page (panel.h)
//
// Edits run one at a time under the App's EditLock, from the registry check
// that decides them to their end; the long validation call to the cloud
// runs before it. Reads (event intake, status, listing) take no edit lock:
// a location being started by an edit is not yet in the registry, and an
// update swaps the old location for the new one in one step, so intake for
// every location goes on while an edit waits on a slow cloud or schema.
// API keys never reach standard output or a log: the registry dump prints
// names only and the echo of a location request masks its apikey.
#pragma once

#include <cstdint>
#include <string>

#include "app/app.h"
#include "base/version.h"
#include "routes/exchange.h"
#include "utils/errors.h"

namespace zurt {

// The gate of PostEvent, from the head alone: true when X_ApiKey names a
// running location; otherwise answers 400 "Ubicacion no existe".
bool EventKeyKnown(App& app, const Request& req, Response& res);

void Greeting(App& app, Exchange& ex);
void Hello(App& app, Exchange& ex);
void PostEvent(App& app, Exchange& ex);
void GetStatus(App& app, Exchange& ex);
void ListLocations(App& app, Exchange& ex);
void PostLocation(App& app, Exchange& ex);
void UpdateLocation(App& app, Exchange& ex);
void RemoveLocation(App& app, Exchange& ex);

// The JSON body of POST and PUT /locations (keys matched without regard to case).
struct LocationRequest {
  std::string RFC, DirDBF, ApiKey, ApiHost;
};

// The cloud's answer to the validation call; only IdUbicacion is used.
struct ApiKeyResponse {
  int64_t IdUbicacion = 0;
  std::string Nombre, Desc;
};

// An object whose known keys hold text (or null); unknown keys are ignored.
Result<LocationRequest> ParseLocationRequest(const std::string& body);
Result<ApiKeyResponse> ParseApiKeyResponse(const std::string& body);

// 12 or 13 characters, each a letter (Ñ and & included) or a digit. The RFC
// names a database and a status file, so nothing else may pass.
bool ValidRFC(const std::string& rfc);
// RFC in lower case, "_" and the cloud's location id: abc010101xy9_42.
std::string LocationName(const std::string& rfc, int64_t idUbicacion);
// The request body as echoed to standard output: the apikey values masked.
std::string MaskedRequestEcho(const std::string& body);

// Asks the cloud at `lr.ApiHost` whether RFC and apikey belong together.
// On error the exchange has already been answered; the caller only logs.
Result<ApiKeyResponse> requestApiKey(Exchange& ex, const LocationRequest& lr);

}  // namespace zurt
