#ifndef QELSC_TESTS_HEX_HPP
#define QELSC_TESTS_HEX_HPP

// Byte fixtures written as spaced hex ("5b 23 55 02 5a 54"), as they read in a hex dump.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qels_test {

// Parses pairs of hex digits; spaces, newlines and commas between pairs are ignored.
// Aborts the test program on a malformed fixture, since that is a fault of the test itself.
std::vector<std::uint8_t> from_hex(std::string_view hex);

// The inverse, lower case with one space between bytes.
std::string to_hex(const std::uint8_t *bytes, std::size_t length);
inline std::string to_hex(const std::vector<std::uint8_t> &bytes) {
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace qels_test

#endif
