// Receiving over a wide-area link: zurtsync-eventos, as branch key-b, takes
// up a backlog of remote events that branch key-a posted to zurtsync-cloud
// and applies them to its mirror and the ERP stand-in, once straight from
// the cloud and once through the loopback delay proxy (a round trip and a
// link rate), side by side in paired rounds whose order is rotated, each on
// a fresh database. For each: events/s from the first event committed to
// the last one done, and the CPU per event of the worker, mariadbd and the
// cloud over that time (from /proc); for the link also the bytes it carried
// down per event. The figure is the proxied rate beside the direct one, and
// the median of the rounds' paired ratios.
#pragma once

#include <filesystem>
#include <string>

#include "bench_env.h"

struct ReceivingOptions {
  int events = 20000;
  int rounds = 4;
  int rttMs = 50;
  long long bitsPerSecond = 10'000'000;
};

// Runs the measurement and writes its report and BENCH rows to standard
// error; `work` is the benchmark's scratch folder, `bin` the built programs,
// `tag` tells its databases from another run's. Ends the program (exit 1)
// when a measurement cannot be made.
void MeasureReceiving(const BenchMysql& m, const std::filesystem::path& work, const std::filesystem::path& bin,
                      const std::string& tag, const ReceivingOptions& options);
