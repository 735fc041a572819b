#ifndef QELSC_PARSER_FACTORIES_HPP
#define QELSC_PARSER_FACTORIES_HPP

// The contents of the parser's ten factory lists, told once: the sequence in which a new
// parser appends the factories, and for each factory the lists it goes to. From the same
// sequence come, at compile time, a 256-entry marker table per list, so that a selection
// processor finds the factory of a byte with one load instead of a walk through its list.
// No list holds a marker twice, so the table gives the same factory as the walk would.

#include <array>
#include <cstdint>

#include "internal/wire.hpp"
#include "parser/factory_lists.hpp"
#include "qelsc/processor.h"

namespace qels::internal {

constexpr std::uint16_t in(factory_list list) { return static_cast<std::uint16_t>(1u << list); }

// Lists that hold every value marker.
inline constexpr std::uint16_t value_lists =
    in(list_top) | in(list_array_item) | in(list_array_first_item) | in(list_array_counted_item);
// Lists that hold the markers of key lengths, lengths and counts.
inline constexpr std::uint16_t length_lists = value_lists | in(list_object_key) |
                                              in(list_object_first_key) |
                                              in(list_object_counted_key) | in(list_ints);

struct factory_entry {
  std::uint8_t marker;
  const qels_processor_factory *factory;
  std::uint16_t lists;
};

// The order in which a new parser appends; each list's order follows from it.
inline constexpr factory_entry factory_sequence[] = {
    {marker_null, &qels_processor_factory_null, value_lists},
    {marker_noop, &qels_processor_factory_noop, value_lists},
    {marker_true, &qels_processor_factory_true, value_lists},
    {marker_false, &qels_processor_factory_false, value_lists},
    {marker_uint8, &qels_processor_factory_uint8, length_lists},
    {marker_int8, &qels_processor_factory_int8, length_lists},
    {marker_int16, &qels_processor_factory_int16, length_lists},
    {marker_int32, &qels_processor_factory_int32, length_lists},
    {marker_int64, &qels_processor_factory_int64, value_lists},
    {marker_float32, &qels_processor_factory_float32, value_lists},
    {marker_float64, &qels_processor_factory_float64, value_lists},
    {marker_char, &qels_processor_factory_char, value_lists},
    {marker_str, &qels_processor_factory_str, value_lists},
    {marker_hpn, &qels_processor_factory_hpn, value_lists},
    {marker_array, &qels_processor_factory_array, value_lists},
    {marker_array_end, &qels_processor_factory_array_end,
     in(list_array_item) | in(list_array_first_item)},
    {marker_count, &qels_processor_factory_array_count,
     in(list_array_first_item) | in(list_array_after_type)},
    {marker_type, &qels_processor_factory_array_type, in(list_array_first_item)},
    {marker_object, &qels_processor_factory_object, value_lists},
    {marker_object_end, &qels_processor_factory_object_end,
     in(list_object_key) | in(list_object_first_key)},
    {marker_count, &qels_processor_factory_object_count,
     in(list_object_first_key) | in(list_object_after_type)},
    {marker_type, &qels_processor_factory_object_type, in(list_object_first_key)},
};

using marker_table = std::array<const qels_processor_factory *, 256>;

constexpr std::array<marker_table, list_count> make_marker_tables() {
  std::array<marker_table, list_count> tables{};
  for (const factory_entry &entry : factory_sequence)
    for (unsigned list = 0; list < list_count; ++list)
      if ((entry.lists & (1u << list)) != 0 && tables[list][entry.marker] == nullptr)
        tables[list][entry.marker] = entry.factory;
  return tables;
}

inline constexpr std::array<marker_table, list_count> marker_tables = make_marker_tables();

constexpr std::uint32_t list_length(factory_list list) {
  std::uint32_t length = 0;
  for (const factory_entry &entry : factory_sequence)
    if ((entry.lists & (1u << list)) != 0) ++length;
  return length;
}

}  // namespace qels::internal

#endif
