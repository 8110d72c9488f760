// IP addresses as texts from peers, settings and URLs, read into the 16
// bytes of an IPv6 address (IPv4 as ::ffff:a.b.c.d), so that every spelling
// of one address compares equal: "::ffff:127.0.0.1" is 127.0.0.1 and
// "0:0::1" is ::1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zurt {

using IPAddress = std::array<uint8_t, 16>;

// IPv4 ("a.b.c.d", each part 0 to 255 in at most three digits), IPv6 (at
// most one "::", optionally ending in a dotted IPv4), either in brackets,
// with or without a zone ("%eth0", dropped); blanks around are ignored.
// nullopt for anything else, host names included.
std::optional<IPAddress> ParseIPAddress(std::string_view text);

// 127.0.0.0/8 (plain or IPv4-mapped) and ::1.
bool IsLoopback(const IPAddress& address);

}  // namespace zurt
