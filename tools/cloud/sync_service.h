// The routes of the cloud sync service, mounted on an HTTP or HTTPS server:
//
//   GET  /                                    dashboard (HTML)
//   GET  /api/branches                        the dashboard's facts as JSON (branch_overview.h)
//   GET  /sync/api/v2/sync?limit=N&lastid=ID  events of the other branches after ID
//   POST /sync/api/v2/sync                    store an event           -> 201 {"id", "msg"}
//                                             (once per Idempotency-Key, see event_store.h)
//   POST /sync/api/v2/sync/lote               a batch: a JSON array of events, each with its
//                                             key under "clave"; stored in one transaction,
//                                             in order, or not at all -> 201 {"ids": [...], "msg"};
//                                             a refused event answers 400 {"msg", "indice"}
//                                             (its place in the array) and nothing is stored;
//                                             404 when the service runs with --no-batches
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
// A posted event that no branch could apply (the check of branch intake,
// events/event_form.h) is refused with 400 and not stored. The dashboard
// and /api/branches answer 401 without the dashboard token when one is set
// (?token=... or Authorization: Bearer ...). Failures of the store and
// unexpected ones answer 500 with a fixed JSON message; the details go to
// the error log only. Bodies may come gzip-compressed (Content-Encoding)
// unless the service runs with --no-gzip (then 415), and answers are
// compressed for a client that sends Accept-Encoding: gzip.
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

// What the service offers beyond the plain protocol (both on unless the
// command line turns them off, for a test or a benchmark of a plainer cloud).
struct ServiceFeatures {
  bool batches = true;     // POST /sync/api/v2/sync/lote
  bool gzipBodies = true;  // request bodies with Content-Encoding: gzip
};

// The largest batch: events, and bytes of its JSON (after decompression).
inline constexpr size_t kMaxBatchEvents = 500;
inline constexpr size_t kMaxBatchBytes = 4u << 20;

inline constexpr int kDefaultPollLimit = 100;
inline constexpr int kMaxPollLimit = 1000;

class SyncService {
 public:
  // An empty `dashboardToken` leaves the dashboard open (loopback only, see options.h).
  SyncService(BranchRegistry registry, std::unique_ptr<EventStore> store, Schemas schemas, int contactLimitSeconds,
              std::string dashboardToken = {}, ServiceFeatures features = {})
      : registry_(std::move(registry)),
        store_(std::move(store)),
        schemas_(std::move(schemas)),
        contactLimitSeconds_(contactLimitSeconds),
        dashboardToken_(std::move(dashboardToken)),
        features_(features) {}

  // Adds the routes to `server`; the base-schema download only when `withDownload`.
  void Mount(httplib::Server& server, bool withDownload);

 private:
  const Branch* Authorize(const httplib::Request& req, httplib::Response& res);
  void GetEvents(const httplib::Request& req, httplib::Response& res);
  void PostEvent(const httplib::Request& req, httplib::Response& res);
  void PostBatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content);
  void PostStatus(const httplib::Request& req, httplib::Response& res);
  void PostDigest(const httplib::Request& req, httplib::Response& res);
  void GetSchemaCustom(const httplib::Request& req, httplib::Response& res);
  void ApiKeyValid(const httplib::Request& req, httplib::Response& res);
  void Dashboard(const httplib::Request& req, httplib::Response& res);
  void Branches(const httplib::Request& req, httplib::Response& res);
  // True when the request may see the dashboard; else answered 401.
  bool Admitted(const httplib::Request& req, httplib::Response& res) const;

  BranchRegistry registry_;
  std::unique_ptr<EventStore> store_;
  Schemas schemas_;
  int contactLimitSeconds_;
  std::string dashboardToken_;
  ServiceFeatures features_;
  ContactBook contacts_;
};

}  // namespace zurt::cloud
