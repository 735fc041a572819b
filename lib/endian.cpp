// Byte order conversion of UBJSON payloads, which are big-endian on every host.

#include <cstdint>
#include <cstring>

#include "qelsc/endian.h"

namespace {

// The probe is the host's own byte order; the compiler folds this to a constant, so asking at
// every call costs nothing.
bool host_is_big() noexcept {
  const std::uint32_t probe = 0x01234567;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 0x01;
}

template <typename T>
void reverse_word(const std::uint8_t *in, std::uint8_t *out) noexcept {
  T word;
  std::memcpy(&word, in, sizeof word);
  if constexpr (sizeof(T) == 2) word = __builtin_bswap16(word);
  if constexpr (sizeof(T) == 4) word = __builtin_bswap32(word);
  if constexpr (sizeof(T) == 8) word = __builtin_bswap64(word);
  std::memcpy(out, &word, sizeof word);
}

// Copies `length` bytes, reversed unless the host is big-endian. The payload widths of UBJSON
// (1, 2, 4, 8) take a single load, swap and store; any other length takes the byte loop.
void convert(const std::uint8_t *in, std::uint8_t *out, std::uint32_t length) noexcept {
  if (length == 0) return;
  if (host_is_big()) {
    std::memcpy(out, in, length);
    return;
  }
  switch (length) {
    case 1:
      out[0] = in[0];
      return;
    case 2:
      reverse_word<std::uint16_t>(in, out);
      return;
    case 4:
      reverse_word<std::uint32_t>(in, out);
      return;
    case 8:
      reverse_word<std::uint64_t>(in, out);
      return;
    default:
      for (std::uint32_t i = 0; i < length; ++i) out[length - 1 - i] = in[i];
      return;
  }
}

}  // namespace

extern "C" {

QELS_API qels_result qels_endian_is_big(qels_bool *out) {
  *out = host_is_big() ? QELS_TRUE : QELS_FALSE;
  return QELS_OK;
}

QELS_API void qels_endian_convert_big_to_native(const uint8_t *in, uint8_t *out, uint32_t length) {
  convert(in, out, length);
}

QELS_API void qels_endian_convert_native_to_big(const uint8_t *in, uint8_t *out, uint32_t length) {
  convert(in, out, length);
}

}  // extern "C"
