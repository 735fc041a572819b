#ifndef QELSC_INTERNAL_WIRE_HPP
#define QELSC_INTERNAL_WIRE_HPP

// The UBJSON markers, told once: the marker of every value type and the four syntax markers,
// with the two tables between types and markers computed from them at compile time. Whatever
// reads or writes a marker byte takes it from here.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qelsc/prmtv.h"

namespace qels::internal {

inline constexpr std::uint8_t marker_null = 'Z';
inline constexpr std::uint8_t marker_noop = 'N';
inline constexpr std::uint8_t marker_true = 'T';
inline constexpr std::uint8_t marker_false = 'F';
inline constexpr std::uint8_t marker_int8 = 'i';
inline constexpr std::uint8_t marker_uint8 = 'U';
inline constexpr std::uint8_t marker_int16 = 'I';
inline constexpr std::uint8_t marker_int32 = 'l';
inline constexpr std::uint8_t marker_int64 = 'L';
inline constexpr std::uint8_t marker_float32 = 'd';
inline constexpr std::uint8_t marker_float64 = 'D';
inline constexpr std::uint8_t marker_char = 'C';
inline constexpr std::uint8_t marker_str = 'S';
inline constexpr std::uint8_t marker_hpn = 'H';
inline constexpr std::uint8_t marker_array = '[';
inline constexpr std::uint8_t marker_object = '{';

// Syntax, not types: no value has these markers.
inline constexpr std::uint8_t marker_array_end = ']';
inline constexpr std::uint8_t marker_object_end = '}';
inline constexpr std::uint8_t marker_type = '$';   // the shared item marker of a typed container
inline constexpr std::uint8_t marker_count = '#';  // the item count of a counted container

struct type_marker {
  qels_prmtv_type type;
  std::uint8_t marker;
};

// Every value type with its marker.
inline constexpr type_marker type_markers[] = {
    {QELS_TYPE_NULL, marker_null},       {QELS_TYPE_NOOP, marker_noop},
    {QELS_TYPE_TRUE, marker_true},       {QELS_TYPE_FALSE, marker_false},
    {QELS_TYPE_INT8, marker_int8},       {QELS_TYPE_UINT8, marker_uint8},
    {QELS_TYPE_INT16, marker_int16},     {QELS_TYPE_INT32, marker_int32},
    {QELS_TYPE_INT64, marker_int64},     {QELS_TYPE_FLOAT32, marker_float32},
    {QELS_TYPE_FLOAT64, marker_float64}, {QELS_TYPE_HPN, marker_hpn},
    {QELS_TYPE_CHAR, marker_char},       {QELS_TYPE_STR, marker_str},
    {QELS_TYPE_ARRAY, marker_array},     {QELS_TYPE_OBJECT, marker_object},
};
inline constexpr std::uint32_t type_count = sizeof type_markers / sizeof type_markers[0];

// Type number → marker.
inline constexpr std::array<std::uint8_t, type_count> markers_by_type = [] {
  std::array<std::uint8_t, type_count> table{};
  for (const type_marker &entry : type_markers) table[entry.type] = entry.marker;
  return table;
}();

// Marker byte → type number, or no_type for a byte that no value has (], }, $ and # among
// them).
inline constexpr std::uint8_t no_type = 0xFF;
inline constexpr std::array<std::uint8_t, 256> types_by_marker = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t &entry : table) entry = no_type;
  for (const type_marker &entry : type_markers)
    table[entry.marker] = static_cast<std::uint8_t>(entry.type);
  return table;
}();

// The marker of one of the sixteen types, as the character that runner records hold.
constexpr char marker_of(qels_prmtv_type type) noexcept {
  return static_cast<char>(markers_by_type[type]);
}

static_assert(type_count == QELS_TYPE_OBJECT + 1);
static_assert(
    [] {
      for (std::uint32_t type = 0; type < type_count; ++type)
        if (types_by_marker[markers_by_type[type]] != type) return false;
      return true;
    }(),
    "every type has a marker of its own");
static_assert(types_by_marker[marker_array_end] == no_type &&
              types_by_marker[marker_object_end] == no_type &&
              types_by_marker[marker_type] == no_type && types_by_marker[marker_count] == no_type);

// The unsigned integer as wide as a payload of 1, 2, 4 or 8 bytes.
template <std::size_t Width>
using payload_bits = std::conditional_t<
    Width == 1, std::uint8_t,
    std::conditional_t<Width == 2, std::uint16_t,
                       std::conditional_t<Width == 4, std::uint32_t, std::uint64_t>>>;

// The bits of a payload between the input's byte order (big-endian) and the host's: one step,
// the same both ways.
template <typename Bits>
constexpr Bits swapped_for_wire(Bits bits) noexcept {
  static_assert(std::is_unsigned_v<Bits>);
  if constexpr (sizeof(Bits) == 1 || std::endian::native == std::endian::big)
    return bits;
  else if constexpr (sizeof(Bits) == 2)
    return __builtin_bswap16(bits);
  else if constexpr (sizeof(Bits) == 4)
    return __builtin_bswap32(bits);
  else
    return __builtin_bswap64(bits);
}

}  // namespace qels::internal

#endif
