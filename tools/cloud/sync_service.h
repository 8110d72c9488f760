// The routes of the cloud sync service, mounted on an HTTP or HTTPS server:
//
//   GET  /                                    dashboard (HTML)
//   GET  /api/branches                        the dashboard's facts as JSON (branch_overview.h)
//   GET  /sync/api/v2/sync?limit=N&lastid=ID  events of the other branches after ID
//   POST /sync/api/v2/sync                    store an event           -> 201 {"id", "msg"}
//                                             (once per Idempotency-Key, see event_store.h)
//   POST /sync/api/v2/sync/status             keep the branch's status -> 200 {"msg"}
//   POST /sync/api/v2/sync/digest             {"cursor", "tablas"}: the digests of a caught-up
//                                             branch's mirror (agreement.h)    -> 200 {"msg", "punto"}
//   GET  /sync/api/v2/esquema/custom          the custom schema document
//   POST /sync/api/v2/sync/apikeyvalid        {"rfc","apikey"} -> 200 {"idubicacion","nombre","desc"}
//   GET  /download/zurt-sync/esquemazurt.json the base schema (HTTPS listener only)
//
// The sync routes identify the branch by its x-ApiKey header and answer
// 401 {"msg": ...} to a key that is not registered; apikeyvalid takes no
// header and answers 401 when rfc and apikey do not belong together.
// Failures of the store answer 500 with a JSON message and are logged.
// Every request that names a registered branch (a valid x-ApiKey, or a
// valid apikeyvalid pair) counts as contact from it.
#pragma once

#include <memory>
#include <string>

#include <httplib.h>

#include "branch_registry.h"
#include "contact_book.h"
#include "event_store.h"

namespace zurt::cloud {

struct Schemas {
  std::string custom;
  std::string base;  // empty when the service has no HTTPS listener
};

inline constexpr int kDefaultPollLimit = 100;
inline constexpr int kMaxPollLimit = 1000;

class SyncService {
 public:
  SyncService(BranchRegistry registry, std::unique_ptr<EventStore> store, Schemas schemas, int contactLimitSeconds)
      : registry_(std::move(registry)),
        store_(std::move(store)),
        schemas_(std::move(schemas)),
        contactLimitSeconds_(contactLimitSeconds) {}

  // Adds the routes to `server`; the base-schema download only when `withDownload`.
  void Mount(httplib::Server& server, bool withDownload);

 private:
  const Branch* Authorize(const httplib::Request& req, httplib::Response& res);
  void GetEvents(const httplib::Request& req, httplib::Response& res);
  void PostEvent(const httplib::Request& req, httplib::Response& res);
  void PostStatus(const httplib::Request& req, httplib::Response& res);
  void PostDigest(const httplib::Request& req, httplib::Response& res);
  void GetSchemaCustom(const httplib::Request& req, httplib::Response& res);
  void ApiKeyValid(const httplib::Request& req, httplib::Response& res);
  void Dashboard(const httplib::Request& req, httplib::Response& res);
  void Branches(const httplib::Request& req, httplib::Response& res);

  BranchRegistry registry_;
  std::unique_ptr<EventStore> store_;
  Schemas schemas_;
  int contactLimitSeconds_;
  ContactBook contacts_;
};

}  // namespace zurt::cloud
