// A load generator of a fault run: posts events to one branch's HTTP
// worker at a steady rate, one at a time, each with a token of its own as
// its ref, and records every answer. The mix, drawn from a seed: writes of
// a keyless table (movs), customers written, changed by key (modid) and
// deleted, receivables (MOVCXC: the hub derives the customer's balance) and
// stock (ACTEXIST: the hub derives the article's global stock). Only a 201
// acknowledges an event; any other answer or none leaves it uncertain (it
// may or may not be stored), and a 5xx answer is counted, as what a client
// meets while a server is down.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/event_doc.h"
#include "support/fault_tally.h"

namespace zurt::faultrun {

using test::EventKind;
using test::PostedEvent;

class LoadGenerator {
 public:
  // Branch `index` (its tokens start with "N<index+1>-") on `port`.
  LoadGenerator(int index, int port, std::string apikey, double perSecond, uint64_t seed)
      : index_(index), port_(port), apikey_(std::move(apikey)), period_(1.0 / perSecond), rng_(seed) {}
  ~LoadGenerator() { Stop(); }

  // The customer that this branch's receivables charge, written first.
  std::string InvoiceCustomer() const { return "9000" + std::to_string(index_ + 1); }

  // Posts the invoice customer until it is acknowledged (the site is up).
  bool Prepare(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      PostedEvent e = Next(EventKind::KeyWrite, InvoiceCustomer());
      if (Post(e, test::CustomerDoc(e.key, e.token, e.token))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  void Start() {
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<PostedEvent> Posted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_;
  }
  int FiveXX() const { return fiveXX_; }

 private:
  void Run() {
    auto next = std::chrono::steady_clock::now();
    const auto period =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(period_));
    while (running_) {
      PostOne();
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;  // no bursts to catch up after an outage
      std::this_thread::sleep_until(next);
    }
  }

  PostedEvent Next(EventKind kind, std::string key) {
    PostedEvent e;
    e.origin = index_;
    e.seq = ++seq_;
    char token[48];
    std::snprintf(token, sizeof token, "N%d-%06ld", index_ + 1, e.seq);
    e.token = token;
    e.kind = kind;
    e.key = std::move(key);
    return e;
  }

  void PostOne() {
    const int dice = std::uniform_int_distribution<int>(0, 99)(rng_);
    if (dice < 40) {
      PostedEvent e = Next(EventKind::Mov, "");
      Post(e, test::EventDoc("MOV", e.token).Write("movs").Flds({{"folio", e.token}, {"importe", "1"}}).Xml());
    } else if (dice < 55 || open_.empty()) {
      const std::string key = std::to_string((index_ + 1) * 10000 + static_cast<int>(keys_++ % 9000));
      PostedEvent e = Next(EventKind::KeyWrite, key);
      if (Post(e, test::CustomerDoc(key, e.token, e.token))) open_.push_back(key);
    } else if (dice < 72) {
      // Only keys whose write was acknowledged: a change of a row that may
      // never have been stored would leave nothing to check.
      const size_t at = std::uniform_int_distribution<size_t>(0, open_.size() - 1)(rng_);
      const std::string key = open_[at];
      if (dice < 65) {
        PostedEvent e = Next(EventKind::KeyModid, key);
        Post(e, test::EventDoc("MODCLI", e.token)
                    .Modid("clientes")
                    .Dbf("NUMCLI", key)
                    .Keys({{"numcli", key}})
                    .Flds({{"nombre", e.token}})
                    .Xml());
      } else {
        PostedEvent e = Next(EventKind::KeyDelete, key);
        open_.erase(open_.begin() + static_cast<long>(at));
        Post(e, test::EventDoc("DELCLI", e.token).Delete("clientes").Dbf("NUMCLI", key).Keys({{"numcli", key}}).Xml());
      }
    } else if (dice < 88) {
      PostedEvent e = Next(EventKind::Invoice, "");
      e.key = e.token;
      const std::string importe = std::to_string(std::uniform_int_distribution<int>(1, 9)(rng_));
      Post(e,
           test::EventDoc("MOVCXC", e.token)
               .Write("cxc")
               .Dbf("KEYCXC", e.key)
               .Keys({{"keycxc", e.key}})
               .Flds({{"numcli", InvoiceCustomer()}, {"importe", importe}, {"divisa", "P"}, {"tc", "1"}, {"ca", "0"}})
               .Xml());
    } else {
      const std::string numart =
          "STK" + std::to_string(index_ + 1) + "-" + std::to_string(std::uniform_int_distribution<int>(1, 5)(rng_));
      PostedEvent e = Next(EventKind::Stock, numart);
      const std::string existencia = std::to_string(std::uniform_int_distribution<int>(0, 99)(rng_));
      Post(e, test::EventDoc("ACTEXIST", e.token)
                  .Write("multialm")
                  .Dbf("NUMART", numart)
                  .Keys({{"numart", numart}, {"numalm", std::to_string(index_ + 1)}})
                  .Flds({{"existencia", existencia}})
                  .Xml());
    }
  }

  // Posts `doc` as event `e`; true when acknowledged.
  bool Post(PostedEvent& e, const std::string& doc) {
    if (!client_) {
      client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
      client_->set_connection_timeout(2, 0);
      client_->set_read_timeout(15, 0);
      client_->set_write_timeout(15, 0);
    }
    auto res = client_->Post("/tolvane/v1/events", {{"X_ApiKey", apikey_}}, doc, "application/xml");
    if (!res) client_.reset();
    e.acked = res && res->status == 201;
    if (res && res->status >= 500) ++fiveXX_;
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(e);
    return e.acked;
  }

  const int index_, port_;
  const std::string apikey_;
  const double period_;
  std::mt19937_64 rng_;
  long seq_ = 0;
  unsigned keys_ = 0;
  std::vector<std::string> open_;  // customers written and acknowledged, not deleted
  std::unique_ptr<httplib::Client> client_;
  std::atomic<bool> running_{false};
  std::atomic<int> fiveXX_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<PostedEvent> posted_;
};

}  // namespace zurt::faultrun
