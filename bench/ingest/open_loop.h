// An open-loop load: requests offered at a fixed rate whatever the server
// does, each one's latency counted from the moment it was meant to leave.
// Request i belongs to connection i % connections and is due at
// start + i / rate; a connection still busy with an earlier request sends
// it late, and the wait counts. (A closed loop would send less while the
// server is slow and hide exactly the tail this measures.)
//
//   auto lat = OpenLoop(1000, 5, 16, [&] { return MakeSender(); }, errors);
// `makeSender` runs once per connection, on its thread, and returns the
// callable that makes one request (true when it succeeded).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

template <class MakeSender>
std::vector<double> OpenLoop(double rate, double seconds, int connections, MakeSender makeSender, long& errors) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const long total = static_cast<long>(rate * seconds);
  std::vector<std::vector<double>> lat(connections);
  std::atomic<long> failed{0};
  // Every connection is ready before the clock starts.
  const auto start = Clock::now() + std::chrono::milliseconds(200);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      std::function<bool()> send = makeSender();
      for (long i = c; i < total; i += connections) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i));
        std::this_thread::sleep_until(due);
        if (!send()) ++failed;
        lat[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  errors += failed;
  return all;
}

// The q-quantile of sorted latencies.
inline double SortedQuantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())));
  return sorted[at];
}
