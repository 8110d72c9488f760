// The listeners of zurtsync-cloud: plain HTTP on --port and, when asked,
// HTTPS on --https-port, both serving the same SyncService (the HTTPS one
// also serves the base-schema download). Start binds every port before
// serving any, so a port in use or an unusable certificate is reported
// before the service says it is up; Stop ends both and waits for them.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "options.h"
#include "sync_service.h"

namespace zurt::cloud {

class CloudServer {
 public:
  CloudServer(const Options& options, std::unique_ptr<SyncService> service);
  ~CloudServer();

  Error Start();
  // "http://127.0.0.1:8080", "https://127.0.0.1:8443" for the bound listeners.
  const std::vector<std::string>& Addresses() const { return addresses_; }
  void Stop();

 private:
  void Configure(httplib::Server& server) const;

  Options options_;
  std::unique_ptr<SyncService> service_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> https_;
  std::vector<std::thread> threads_;
  std::vector<std::string> addresses_;
};

// Loads everything the options name (registry, schemas, MySQL settings,
// database) and builds the service; the error says which input failed.
Result<std::unique_ptr<SyncService>> BuildService(const Options& options);

}  // namespace zurt::cloud
