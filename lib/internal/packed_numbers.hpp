#ifndef QELSC_INTERNAL_PACKED_NUMBERS_HPP
#define QELSC_INTERNAL_PACKED_NUMBERS_HPP

// The number types that a packed array keeps as bare numbers (init_packed_array): the seven
// fixed-size numbers, int8 to float64, and the conversions between their wire form (big-endian
// payloads back to back, as in a typed array) and their native form, each one pass over a run.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/wire.hpp"
#include "qelsc/prmtv.h"

namespace qels::internal {

// Whether values of the type (as the integer it is stored as) can be packed.
constexpr bool is_packable_type(std::uint32_t type) noexcept {
  return type >= QELS_TYPE_INT8 && type <= QELS_TYPE_FLOAT64;
}

// The byte width of a number of a packable type.
constexpr std::uint32_t packed_width(std::uint32_t type) noexcept {
  constexpr std::uint8_t kWidths[] = {1, 1, 2, 4, 8, 4, 8};
  return kWidths[type - QELS_TYPE_INT8];
}

// Calls visit(T{}) with the C++ type of a packable type.
template <typename Visit>
decltype(auto) with_number_type(std::uint32_t type, Visit &&visit) noexcept {
  switch (type) {
    case QELS_TYPE_INT8:
      return visit(std::int8_t{});
    case QELS_TYPE_UINT8:
      return visit(std::uint8_t{});
    case QELS_TYPE_INT16:
      return visit(std::int16_t{});
    case QELS_TYPE_INT32:
      return visit(std::int32_t{});
    case QELS_TYPE_INT64:
      return visit(std::int64_t{});
    case QELS_TYPE_FLOAT32:
      return visit(float{});
    default:
      return visit(double{});
  }
}

// Copies `count` numbers of `width` bytes from `from` to `to`, reversing the bytes of each on a
// little-endian machine: wire to native and native to wire are the same step.
template <std::uint32_t Width>
void copy_swapped(void *to, const void *from, std::size_t count) noexcept {
  if constexpr (Width == 1 || std::endian::native == std::endian::big) {
    if (count != 0) std::memcpy(to, from, count * Width);
  } else {
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    for (std::size_t i = 0; i < count; ++i) {
      payload_bits<Width> bits;
      std::memcpy(&bits, in + i * Width, Width);
      bits = swapped_for_wire(bits);
      std::memcpy(out + i * Width, &bits, Width);
    }
  }
}

// The same for numbers of a packable type.
void copy_swapped(std::uint32_t type, void *to, const void *from, std::size_t count) noexcept;

}  // namespace qels::internal

#endif
