// A cloud sync service run inside the test on loopback, whose answers the
// test scripts: the events it serves to polls, which posted events it
// refuses, and hooks run while a post or a status is being answered. It records every
// poll (the lastid asked for), every accepted event document and every
// status document, in arrival order. `idleCloseSeconds` is how long it keeps
// an idle kept-alive connection open before closing it.
#pragma once

#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_env.h"

namespace zurt::test {

class ScriptedCloud {
 public:
  struct Served {
    int64_t id;
    std::string info1;
  };

  explicit ScriptedCloud(int idleCloseSeconds = 5) {
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_timeout(idleCloseSeconds);
    server_.set_keep_alive_max_count(100000);  // as the reference cloud: no request limit per connection
    server_.Get("/sync/api/v2/sync", [this](const httplib::Request& req, httplib::Response& res) {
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
    server_.Post("/sync/api/v2/sync", [this](const httplib::Request& req, httplib::Response& res) {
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
    server_.Post("/sync/api/v2/sync/status", [this](const httplib::Request& req, httplib::Response& res) {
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
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedCloud() {
    server_.stop();
    thread_.join();
  }

  std::string ApiHost() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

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

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Served> served_;
  std::function<bool(const std::string&)> refuse_;
  std::function<void(const std::string&)> onAccept_;
  std::function<void(const nlohmann::json&)> onStatus_;
  std::vector<int64_t> polls_;
  std::vector<std::string> accepted_;
  std::vector<nlohmann::json> statuses_;
};

}  // namespace zurt::test
