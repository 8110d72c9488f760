// The exposition text of GET /tolvane/v1/metrics.
#include "routes/metrics.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace zurt {
namespace {

// Builds two locations with the same figures, one with its counts marked unread, hands them to
// MetricsText with request counts, engine state and per-process flags, and checks the text in two
// passes: line by line for its shape, then by searching for exact samples. The second name holds a
// quote and a backslash to exercise label escaping. The received side gets just a failure id, so
// its last id and timestamp are expected as 0 while its blocked gauge is 1.
MetricsLocation Location(const std::string& name, bool countsRead) {
  MetricsLocation m;
  m.state.Name = name;
  m.state.Queued = 3;
  m.state.Unsent = 2;
  m.state.Parked = 1;
  m.state.Conflicts = 4;
  m.state.Sent.SuccessID = 8;
  m.state.Sent.SuccessDateTime = "2024-03-07T14:05:09-06:00";
  m.state.Received.FailureID = 12;
  m.countsRead = countsRead;
  return m;
}

TEST(Metrics, EveryFamilyHasHelpAndTypeAndEveryLocationItsSamples) {
  // oeste is absent from the first list, so its up samples must come from the last one alone. The
  // flags there go http first, then eventos: sur has true, false and is expected at 0 for
  // zurtsync-eventos.
  const std::string text = MetricsText({Location("norte", true), Location("sur \"2\"\\", false)}, {{200, 5}, {404, 1}},
                                       EngineMetrics{.up = true, .lastTick = 1709841919}, std::nullopt,
                                       {{"norte", true, true}, {"sur \"2\"\\", true, false}, {"oeste", false, false}});

  // Each sample line belongs to the family declared just before it.
  std::istringstream in(text);
  std::string line, family;
  const std::regex sample(R"(([a-z_]+)(\{[^}]*\})? -?\d+)");
  for (std::smatch m; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) {
      family = line.substr(7, line.find(' ', 7) - 7);
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_TRUE(line == "# TYPE " + family + " gauge" || line == "# TYPE " + family + " counter") << line;
      continue;
    }
    // Labels are optional, but the value must be a whole number: a fraction or an exponent fails
    // here.
    ASSERT_TRUE(std::regex_match(line, m, sample)) << line;
    EXPECT_EQ(m[1], family) << line;
  }

  // The sent time 14:05:09 at -06:00 is 20:05:09 UTC, hence 1709841909.
  for (const char* want : {
           "zurtsync_events_queued{location=\"norte\"} 3\n",
           "zurtsync_events_unsent{location=\"norte\"} 2\n",
           "zurtsync_events_parked{location=\"norte\"} 1\n",
           "zurtsync_last_sent_id{location=\"norte\"} 8\n",
           "zurtsync_last_received_id{location=\"norte\"} 0\n",
           "zurtsync_last_sent_timestamp_seconds{location=\"norte\"} 1709841909\n",
           "zurtsync_last_received_timestamp_seconds{location=\"norte\"} 0\n",
           "zurtsync_blocked{location=\"norte\",side=\"sent\"} 0\n",
           "zurtsync_blocked{location=\"norte\",side=\"received\"} 1\n",
           "# TYPE zurtsync_conflicts_total counter\n",
           "zurtsync_conflicts_total{location=\"norte\"} 4\n",
           "# TYPE zurtsync_http_requests_total counter\n",
           "zurtsync_http_requests_total{code=\"200\"} 5\n",
           "zurtsync_http_requests_total{code=\"404\"} 1\n",
           "\nzurtsync_engine_up 1\n",
           "\nzurtsync_engine_last_tick_timestamp_seconds 1709841919\n",
           "zurtsync_location_up{location=\"norte\",worker=\"zurtsync-http\"} 1\n",
           "zurtsync_location_up{location=\"norte\",worker=\"zurtsync-eventos\"} 1\n",
           "zurtsync_location_up{location=\"sur \\\"2\\\"\\\\\",worker=\"zurtsync-eventos\"} 0\n",
           "zurtsync_location_up{location=\"oeste\",worker=\"zurtsync-http\"} 0\n",
           // A name with a quote and a backslash stays one label value.
           "zurtsync_last_sent_id{location=\"sur \\\"2\\\"\\\\\"} 8\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin\n" << text;
  }
  // Queue gauges are left out for a location whose database could not be read.
  EXPECT_EQ(text.find("zurtsync_events_queued{location=\"sur"), std::string::npos);
  // The conflict counter depends on countsRead too, while last_sent_id is still expected for sur.
  EXPECT_EQ(text.find("zurtsync_conflicts_total{location=\"sur"), std::string::npos);
}

}  // namespace
}  // namespace zurt
