/*
 * Converts byte fixtures between hex text and bytes.
 */
#include "support/hex.hpp"

#include <cstdio>
#include <cstdlib>

namespace qels_test {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  // The pending high digit, or -1 between pairs. For 5b it becomes 5, then 5 << 4 | 11 gives 91
  // and it returns to -1.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t' || c == ',') {
      // Leaves high set, so that the check after the loop aborts: "5 b" is an error, not the byte
      // 5b.
      if (high >= 0) break;  // a lone digit before a separator
      continue;
    }
    const int value = nibble(c);
    if (value < 0) {
      std::fprintf(stderr, "bad hex fixture: %.*s\n", static_cast<int>(hex.size()), hex.data());
      std::abort();
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) {
    std::fprintf(stderr, "odd hex fixture: %.*s\n", static_cast<int>(hex.size()), hex.data());
    std::abort();
  }
  return bytes;
}

std::string to_hex(const std::uint8_t *bytes, std::size_t length) {
  // The high four bits come first: 0x5b gives digits[5] and then digits[11], so 5b.
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace qels_test
