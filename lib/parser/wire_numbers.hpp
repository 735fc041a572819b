#ifndef QELSC_PARSER_WIRE_NUMBERS_HPP
#define QELSC_PARSER_WIRE_NUMBERS_HPP

// Scalars and lengths as they stand in the input: payload widths, big-endian payloads, the
// markers a length may come as, and the values built from them.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"

namespace qels::internal {

// Every integer type a length can come as has a record of this one size.
inline constexpr std::size_t small_int_record_size = sizeof(prmtv_scalar_record<std::int32_t>);
static_assert(sizeof(prmtv_scalar_record<std::int8_t>) == small_int_record_size &&
              sizeof(prmtv_scalar_record<std::uint8_t>) == small_int_record_size &&
              sizeof(prmtv_scalar_record<std::int16_t>) == small_int_record_size);

// The payload width of a scalar value marker (0 for null, no-op, true and false); false for
// every other byte.
inline constexpr std::uint8_t not_a_scalar = 0xff;
extern const std::array<std::uint8_t, 256> scalar_widths;  // not_a_scalar for other bytes
inline bool scalar_payload_width(std::uint8_t marker, std::uint32_t *width) noexcept {
  if (scalar_widths[marker] == not_a_scalar) return false;
  *width = scalar_widths[marker];
  return true;
}

// The value of a scalar marker (see scalar_payload_width) with its whole payload, built as the
// marker's processor would build it.
qels_prmtv *build_scalar(qels_parser *parser, std::uint8_t marker,
                         const std::uint8_t *payload) noexcept;

// What qels_endian_convert_big_to_native makes of the payload bytes of a T, read in one step.
template <typename T>
T from_big_endian(const std::uint8_t *big_endian) noexcept {
  payload_bits<sizeof(T)> bits;
  std::memcpy(&bits, big_endian, sizeof bits);
  bits = swapped_for_wire(bits);
  T number;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

// The integer types a length or count comes as (the markers of the length list, list_ints).
inline constexpr bool is_length_marker(std::uint8_t marker) noexcept {
  return marker == marker_int8 || marker == marker_uint8 || marker == marker_int16 ||
         marker == marker_int32;
}

// A length or count at `bytes`, its marker and payload, of which `available` bytes are at
// hand: when the marker is a length marker (or, with `int64`, the int64 marker) and its payload
// is all there, writes the number it stands for (as its processor builds the value and the
// asking processor takes it apart; it may be negative, or too large for a length: see
// is_usable_length) and the bytes it takes, and returns true.
[[gnu::always_inline]] inline bool length_at(const std::uint8_t *bytes, std::uint32_t available,
                                             bool int64, std::int64_t *number,
                                             std::uint32_t *size) noexcept {
  auto take = [&]<typename T>(T) {
    if (available < 1 + sizeof(T)) return false;
    *number = from_big_endian<T>(bytes + 1);
    *size = 1 + sizeof(T);
    return true;
  };
  switch (bytes[0]) {
    case marker_int8:
      return take(std::int8_t{});
    case marker_uint8:
      return take(std::uint8_t{});
    case marker_int16:
      return take(std::int16_t{});
    case marker_int32:
      return take(std::int32_t{});
    case marker_int64:
      return int64 && take(std::int64_t{});
    default:
      return false;
  }
}

}  // namespace qels::internal

#endif
