// IP address literals, read as the system's inet_pton reads them, so that
// a host can be told to be a loopback address on every system alike.
//
//   auto ip = base::ParseIP("::ffff:127.0.0.1");   // 16 bytes
//   if (ip && base::IsLoopbackIP(*ip)) ...
//
// IPv4: four decimal numbers of 0 to 255 split by ".", without leading
// zeros. IPv6: eight groups of one to four hexadecimal digits split by
// ":", one "::" standing for one or more zero groups, and an IPv4 address
// in place of the last two groups. No zone ("%eth0"), no brackets.
//
// May use: no other component.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qv::base {

// The address's 4 (IPv4) or 16 (IPv6) bytes, or nullopt when `text` is
// not an address literal.
std::optional<std::vector<unsigned char>> ParseIP(std::string_view text);

// Whether the address is a loopback one: 127.0.0.0/8, ::1, or an IPv4
// loopback address mapped into IPv6 (::ffff:127.x.y.z).
bool IsLoopbackIP(const std::vector<unsigned char>& ip);

}  // namespace qv::base
