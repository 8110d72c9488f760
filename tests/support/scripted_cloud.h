// A cloud run inside the test (or benchmark) process on 127.0.0.1, whose
// answers the caller scripts, in one of three ways chosen by the constructor:
//
// - Documents: ScriptedCloud({{path, document}, ...}[, cert, key]) answers
//   GET of each scripted path with its document and every other path 404,
//   counting the hits per path; with a certificate it speaks HTTPS.
//   Serve(path, document) adds or replaces one.
// - The sync API: ScriptedCloud(idleCloseSeconds) serves the events given to
//   Serve(id, info1) to polls, accepts posted events unless Refuse says
//   otherwise, and records every poll (the lastid asked for), every accepted
//   document and every status document, in arrival order; hooks run while a
//   post or a status is being answered. `idleCloseSeconds` is how long it
//   keeps an idle kept-alive connection open before closing it.
// - One reply: ScriptedCloud(reply[, server]) answers every GET and POST
//   with `reply` and records each request (seen()) before answering; the
//   server may be an httplib::SSLServer made by the caller.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/failure.h"

namespace zurt::test {

class ScriptedCloud {
 public:
  using Reply = std::function<void(const httplib::Request&, httplib::Response&)>;
  struct Served {
    int64_t id;
    std::string info1;
  };
  struct Seen {
    std::string method, target, body;
    httplib::Headers headers;  // names as they came over the wire
  };

  // Documents.
  ScriptedCloud(std::initializer_list<std::pair<const std::string, std::string>> documents,
                const std::string& certFile = "", const std::string& keyFile = "")
      : documents_(documents) {
    if (certFile.empty()) {
      srv_ = std::make_unique<httplib::Server>();
    } else {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
      srv_ = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
#else
      ReportFailure(Severity::Fatal, "HTTPS is not built in: a plain server serves " + certFile);
      srv_ = std::make_unique<httplib::Server>();
#endif
    }
    srv_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      auto it = documents_.find(req.path);
      if (it == documents_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
    Listen();
  }

  // The sync API.
  explicit ScriptedCloud(int idleCloseSeconds = 5) : srv_(std::make_unique<httplib::Server>()) {
    srv_->set_tcp_nodelay(true);
    srv_->set_keep_alive_timeout(idleCloseSeconds);
    srv_->set_keep_alive_max_count(100000);  // as the reference cloud: no request limit per connection
    srv_->Get("/sync/api/v2/sync", [this](const httplib::Request& req, httplib::Response& res) {
      int64_t after = std::stoll(req.get_param_value("lastid"));
      size_t limit = std::stoul(req.get_param_value("limit"));
      nlohmann::json data = nlohmann::json::array();
      std::lock_guard<std::mutex> lock(mu_);
      polls_.push_back(after);
      for (const Served& e : served_) {
        if (e.id <= after || data.size() >= limit) continue;
        data.push_back({{"id", e.id}, {"tipoevento", "X"}, {"pktipoevento", ""}, {"info1", e.info1}, {"info2", ""}});
      }
      res.set_content(nlohmann::json{{"sucursal", "prueba"}, {"data", data}}.dump(), "application/json");
    });
    srv_->Post("/sync/api/v2/sync", [this](const httplib::Request& req, httplib::Response& res) {
      std::string info = nlohmann::json::parse(req.body).at("info").get<std::string>();
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (refuse_ && refuse_(info)) {
          res.status = 500;
          res.set_content(R"({"msg":"rechazado"})", "application/json");
          return;
        }
        accepted_.push_back(info);
        hook = onAccept_;
      }
      if (hook) hook(info);
      res.status = 201;
      res.set_content(R"({"id":1,"msg":"ok"})", "application/json");
    });
    srv_->Post("/sync/api/v2/sync/status", [this](const httplib::Request& req, httplib::Response& res) {
      nlohmann::json status = nlohmann::json::parse(req.body);
      std::function<void(const nlohmann::json&)> hook;
      {
        std::lock_guard<std::mutex> lock(mu_);
        hook = onStatus_;
      }
      if (hook) hook(status);
      std::lock_guard<std::mutex> lock(mu_);
      statuses_.push_back(std::move(status));
      res.set_content(R"({"msg":"ok"})", "application/json");
    });
    Listen();
  }

  // One reply.
  explicit ScriptedCloud(Reply reply, std::unique_ptr<httplib::Server> srv = std::make_unique<httplib::Server>())
      : srv_(std::move(srv)), reply_(std::move(reply)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
      }
      reply_(req, res);
    };
    srv_->Get(".*", handler);
    srv_->Post(".*", handler);
    Listen();
  }

  ~ScriptedCloud() {
    srv_->stop();
    thread_.join();
  }
  ScriptedCloud(const ScriptedCloud&) = delete;
  ScriptedCloud& operator=(const ScriptedCloud&) = delete;

  int port() const { return port_; }
  int Port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string ApiHost() const { return url(); }

  // --- documents ---

  // Serves `document` at `path` from now on.
  void Serve(const std::string& path, std::string document) {
    std::lock_guard lock(mu_);
    documents_[path] = std::move(document);
  }
  int hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

  // --- the sync API ---

  void Serve(int64_t id, std::string info1) {
    std::lock_guard<std::mutex> lock(mu_);
    served_.push_back({id, std::move(info1)});
  }
  // Posted documents for which `refuse` is true are answered 500.
  void Refuse(std::function<bool(const std::string&)> refuse) {
    std::lock_guard<std::mutex> lock(mu_);
    refuse_ = std::move(refuse);
  }
  // Runs after a post is accepted and before it is answered.
  void OnAccept(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    onAccept_ = std::move(hook);
  }
  // Runs when a status document arrives, before it is recorded.
  void OnStatus(std::function<void(const nlohmann::json&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    onStatus_ = std::move(hook);
  }
  std::vector<int64_t> Polls() {
    std::lock_guard<std::mutex> lock(mu_);
    return polls_;
  }
  std::vector<std::string> Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }
  std::vector<nlohmann::json> Statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }

  // --- one reply ---

  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Listen() {
    port_ = srv_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::unique_ptr<httplib::Server> srv_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  // documents
  std::map<std::string, std::string> documents_;
  std::map<std::string, int> hits_;
  // the sync API
  std::vector<Served> served_;
  std::function<bool(const std::string&)> refuse_;
  std::function<void(const std::string&)> onAccept_;
  std::function<void(const nlohmann::json&)> onStatus_;
  std::vector<int64_t> polls_;
  std::vector<std::string> accepted_;
  std::vector<nlohmann::json> statuses_;
  // one reply
  Reply reply_;
  std::vector<Seen> seen_;
};

}  // namespace zurt::test
