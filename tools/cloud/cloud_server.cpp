#include "cloud_server.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/listen_socket.h"
#include "text_file.h"

namespace zurt::cloud {

namespace {

// One line per request on standard output, written with one call so that
// lines from concurrent requests never interleave.
void LogRequest(const httplib::Request& req, const httplib::Response& res) {
  std::string line = req.method + " " + req.path + " " + std::to_string(res.status) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Result<std::string> LoadSchema(const std::string& path, const std::string& what) {
  auto text = ReadTextFile(path, what);
  if (!text.ok()) return text.error();
  if (!nlohmann::json::accept(*text)) return Fail(what + ": " + path + " no es JSON valido");
  return text;
}

std::string Address(const char* scheme, const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return std::string(scheme) + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

Result<std::unique_ptr<SyncService>> BuildService(const Options& options) {
  auto registry = BranchRegistry::Load(options.branchesFile);
  if (!registry.ok()) return registry.error();
  Schemas schemas;
  auto custom = LoadSchema(options.schemaCustom, "esquema custom");
  if (!custom.ok()) return custom.error();
  schemas.custom = *custom;
  if (!options.schemaBase.empty()) {
    auto base = LoadSchema(options.schemaBase, "esquema base");
    if (!base.ok()) return base.error();
    schemas.base = *base;
  }
  std::string token;
  if (!options.dashboardTokenFile.empty()) {
    auto text = ReadTextFile(options.dashboardTokenFile, "token del tablero");
    if (!text.ok()) return text.error();
    token = *text;
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    if (token.empty()) return Fail("token del tablero: " + options.dashboardTokenFile + " esta vacio");
  }
  auto mysql = ReadMysqlConfig(options.mysqlConfig);
  if (!mysql.ok()) return mysql.error();
  auto store = EventStore::Open(*mysql);
  if (!store.ok()) return store.error();
  return std::make_unique<SyncService>(std::move(*registry), std::move(*store), std::move(schemas),
                                       options.contactLimitSeconds, std::move(token),
                                       ServiceFeatures{!options.noBatches, !options.noGzip});
}

CloudServer::CloudServer(const Options& options, std::unique_ptr<SyncService> service)
    : options_(options), service_(std::move(service)) {}

CloudServer::~CloudServer() { Stop(); }

void CloudServer::Configure(httplib::Server& server) const {
  // Without TCP_NODELAY every keep-alive answer waits for the peer's
  // delayed ACK (~40 ms). Each keep-alive connection holds one pool
  // thread, so the pool is sized for the expected branches and browsers.
  server.set_tcp_nodelay(true);
  // The library's default socket options include SO_REUSEPORT, which would
  // let a second instance share the port instead of failing to start.
  server.set_socket_options([](socket_t sock) { SetExclusiveListenOptions(static_cast<intptr_t>(sock)); });
  server.set_keep_alive_max_count(100000);
  const size_t threads = static_cast<size_t>(options_.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  server.set_logger(LogRequest);
}

Error CloudServer::Start() {
  http_ = std::make_unique<httplib::Server>();
  Configure(*http_);
  service_->Mount(*http_, false);
  if (!http_->bind_to_port(options_.host, options_.port)) {
    return Fail("no se puede escuchar en " + Address("http", options_.host, options_.port) +
                " (puerto ocupado o direccion invalida)");
  }
  if (options_.httpsPort != 0) {
    auto https = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
    if (!https->is_valid()) {
      return Fail("no se puede usar el certificado " + options_.certFile + " con la llave " + options_.keyFile);
    }
    https_ = std::move(https);
    Configure(*https_);
    service_->Mount(*https_, true);
    if (!https_->bind_to_port(options_.host, options_.httpsPort)) {
      return Fail("no se puede escuchar en " + Address("https", options_.host, options_.httpsPort) +
                  " (puerto ocupado o direccion invalida)");
    }
  }
  addresses_.push_back(Address("http", options_.host, options_.port));
  threads_.emplace_back([this] { http_->listen_after_bind(); });
  if (https_) {
    addresses_.push_back(Address("https", options_.host, options_.httpsPort));
    threads_.emplace_back([this] { https_->listen_after_bind(); });
  }
  return {};
}

void CloudServer::Stop() {
  // stop() only acts on a running loop: give a loop that was just started
  // a moment to come up so that it cannot miss the stop and run forever.
  for (httplib::Server* s : {http_.get(), https_.get()}) {
    if (!s || threads_.empty()) continue;
    for (int i = 0; i < 1000 && !s->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s->stop();
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace zurt::cloud
