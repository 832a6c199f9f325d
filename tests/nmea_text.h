#pragma once
// NMEA sentences for tests, with the checksum a receiver computes.
#include <string>
#include <string_view>

namespace kalvor::testing {

// "$" + body + "*hh" + CR LF, with the checksum the receiver would compute.
inline std::string nmea(std::string_view body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return "$" + std::string(body) + "*" + kHex[sum >> 4] + kHex[sum & 15] + "\r\n";
}

}  // namespace kalvor::testing
