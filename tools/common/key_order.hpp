#ifndef QELSC_TOOLS_COMMON_KEY_ORDER_HPP
#define QELSC_TOOLS_COMMON_KEY_ORDER_HPP

// The list dictionary's key order, for the programs that store an object's members in it or
// in a dictionary that answers as it does: bytes as unsigned values over the keys' whole
// lengths, the first difference deciding and a prefix before the longer key.

#include <cstdint>
#include <cstring>

namespace qels_tools {

inline int compare_keys(uint32_t a_length, const char *a, uint32_t b_length, const char *b) {
  const uint32_t common = a_length < b_length ? a_length : b_length;
  if (common != 0) {
    // memcmp compares as unsigned char.
    const int order = std::memcmp(a, b, common);
    if (order != 0) return order;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

// The first eight bytes of a key as one number, missing ones zero: numbers that differ order
// their keys as compare_keys does; only equal numbers need the keys themselves.
inline uint64_t key_prefix(uint32_t key_length, const char *key) {
  unsigned char bytes[8] = {};
  if (key_length != 0) std::memcpy(bytes, key, key_length < 8 ? key_length : 8);
  uint64_t prefix = 0;
  for (unsigned char byte : bytes) prefix = prefix << 8 | byte;
  return prefix;
}

}  // namespace qels_tools

#endif
