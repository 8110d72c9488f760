/*
 * Turns address text into 16 bytes in stages: ParseIPAddress strips the wrapping, tries the strict
 * dotted form, and hands what that declines to the colon form. Both parsers consume their view
 * from the front and give nullopt at the first character that does not fit, so no partial address
 * gets out. IsLoopback relies on the layout ParseIPAddress writes for IPv4, with 0xff in bytes 10
 * and 11 and the address in bytes 12 to 15.
 */
#include "http/ip_address.h"

#include <algorithm>
#include <cctype>

namespace zurt {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (size_t part = 0; part < 4; ++part) {
    size_t digits = 0;
    unsigned value = 0;
    // A fourth digit is read only so that the check below can refuse it; value therefore stays
    // under 10000 and cannot overflow. Leading zeros are decimal: "010" is 10.
    while (digits < s.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(s[digits]))) {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
    s.remove_prefix(digits);
    if (part < 3) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<IPAddress> parseIPv6(std::string_view s) {
  // Groups before "::" collect in head and those after it in tail, because their final positions
  // are known only once all are counted.
  std::array<uint16_t, 8> head{}, tail{};
  size_t nHead = 0, nTail = 0;
  bool gap = false;
  auto push = [&](uint16_t group) {
    // Checked before the write, so a ninth group cannot run past the arrays.
    if (nHead + nTail >= 8) return false;
    (gap ? tail[nTail++] : head[nHead++]) = group;
    return true;
  };
  if (s.substr(0, 2) == "::") {
    gap = true;
    s.remove_prefix(2);
  } else if (!s.empty() && s.front() == ':') {
    return std::nullopt;
  }
  while (!s.empty()) {
    const size_t end = s.find(':');
    const std::string_view group = s.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4(group);
      if (!v4 || !push(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1])) ||
          !push(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3])))
        return std::nullopt;
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    uint16_t value = 0;
    for (char c : group) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = static_cast<uint16_t>(value << 4 | (std::isdigit(static_cast<unsigned char>(c))
                                                      ? c - '0'
                                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10));
    }
    if (!push(value)) return std::nullopt;
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
    // One colon is already consumed, so another one here makes "::"; a second gap would leave the
    // groups' places ambiguous.
    if (!s.empty() && s.front() == ':') {
      if (gap) return std::nullopt;
      gap = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  // With a gap at most 7 groups may be written, so "::" stands for at least one zero group;
  // without one, exactly 8, which also refuses empty text.
  if (gap ? nHead + nTail > 7 : nHead != 8) return std::nullopt;
  std::array<uint16_t, 8> groups{};
  for (size_t i = 0; i < nHead; ++i) groups[i] = head[i];
  // The tail is aligned to the end: in "1::2:3" the 2 and 3 land in groups 6 and 7.
  for (size_t i = 0; i < nTail; ++i) groups[8 - nTail + i] = tail[i];
  IPAddress out{};
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xff);
  }
  return out;
}

}  // namespace

std::optional<IPAddress> ParseIPAddress(std::string_view text) {
  text = trim(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (size_t zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  if (auto v4 = parseIPv4(text)) {
    IPAddress out{};
    out[10] = out[11] = 0xff;
    for (size_t i = 0; i < 4; ++i) out[12 + i] = (*v4)[i];
    return out;
  }
  return parseIPv6(text);
}

bool IsLoopback(const IPAddress& a) {
  static const IPAddress kIPv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The prefix must be tested too, since byte 12 of an ordinary IPv6 address can also be 127.
  const bool mappedIPv4 =
      std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xff && a[11] == 0xff;
  return a == kIPv6Loopback || (mappedIPv4 && a[12] == 127);
}

}  // namespace zurt
