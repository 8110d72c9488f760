// Which cloud addresses may carry a location's key: https anywhere, plain
// http only to this machine's loopback unless permitirhttp says otherwise.
#include <gtest/gtest.h>

#include "app/cloud_link.h"

namespace zurt {
namespace {

TEST(CloudLink, PlainHttpOffLoopbackIsRefusedUnlessPermitted) {
  struct Case {
    std::string apiHost;
    bool refused;
  };
  const Case cases[] = {
      {"https://qelvan.example", false},
      {"HTTPS://10.0.0.5:8443/base", false},
      {"http://127.0.0.1:8080", false},
      {"http://127.9.9.9", false},
      {"http://[::1]:8080/", false},
      {"http://[::ffff:127.0.0.1]:8080", false},
      {"http://localhost:8080", false},
      {"HTTP://LocalHost.", false},
      {"http://qelvan.example", true},
      {"HTTP://qelvan.example:80/sync", true},
      {"http://10.0.0.5:8080", true},
      {"http://[::ffff:10.0.0.5]", true},
      {"http://[2001:db8::1]:8080", true},
      {"http://usuario@10.0.0.5", true},
      {"http://127.0.0.1@10.0.0.5", true},  // the host is what follows the user
      {"http://127.0.0.1.nip.io", true},
      {"http://localhost.qelvan.example", true},
      // Not a URL with a host: no request can be made, the exchange says so.
      {"10.0.0.5:8080", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apiHost);
    const Error refused = CheckCloudLink(c.apiHost, false);
    EXPECT_EQ(!refused.ok(), c.refused);
    if (!refused.ok()) {
      EXPECT_EQ(refused.message(), kCleartextCloudMsg);
      EXPECT_NE(refused.message().find("\"permitirhttp\": true"), std::string::npos);
    }
    EXPECT_TRUE(CheckCloudLink(c.apiHost, true).ok());
  }
}

}  // namespace
}  // namespace zurt
