// The array processors: the array itself (plain, counted or typed), its end marker `]`, its
// count `#` and its element type `$`; the container processor (processor_container.hpp) over
// array items, each appended as it arrives.

#include <algorithm>
#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/packed_numbers.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "parser/debug_line.hpp"
#include "parser/factories.hpp"
#include "parser/factory_lists.hpp"
#include "parser/item_delivery.hpp"
#include "parser/messages.hpp"
#include "parser/processor_container.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "parser/wire_numbers.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/processor.h"

namespace qels::internal {

// Creates the array of a counted or typed array. A count only announces items, so the
// container is told to expect no more than a small bound: it grows to the real count as the
// items arrive, and six bytes of input cannot reserve gigabytes. The items of a typed array
// of nulls, no-ops, trues or falses all arrive at once, from no bytes at all, and are all the
// same constant: with the default containers that array keeps only their count; any other
// container is told the whole count, which it is going to hold anyway, so that it does not
// grow past it. A default array gets exactly the slots it expects, not the ten that
// qels_prmtv_array gives every array: most counted arrays are short. The slots share the
// value's block unless the array is going to outgrow them (a count above the bound): they
// would lie there unused ever after.
//
// A typed array of fixed-size numbers is a packed array (init_packed_array) with the default
// containers: its items arrive as numbers, not as records, on every path.
qels_prmtv *new_counted_array_with_room(qels_library *lib, const array_state *state,
                                        std::uint32_t count, std::uint32_t room_bytes, char **room,
                                        bool packable) noexcept {
  if (count == 0) return new_empty_array(lib);
  qels_prmtv_type type = QELS_TYPE_NULL;
  const bool typed = state->has_type == 1 && qels_prmtv_convert_marker_to_type(
                                                 state->type_factory->marker, &type) == QELS_OK;
  std::uint32_t item_width = 0;
  const bool items_without_bytes =
      typed && scalar_payload_width(state->type_factory->marker, &item_width) && item_width == 0;
  const std::uint32_t expected =
      items_without_bytes ? count : std::min(count, container_capacity_bound);
  // A typed array of fixed-size numbers keeps them as numbers, packed: room for as many as
  // the bound, more as they arrive (the whole-value reader reserves what it has at hand).
  if (packable && typed && is_packable_type(type)) {
    if (qels_prmtv *packed = new_packed_array(lib, type, expected)) return packed;
  }
  // Such an item is what its marker alone makes, a shared constant.
  qels_prmtv *array =
      items_without_bytes
          ? new_uniform_array(lib, build_scalar(nullptr, state->type_factory->marker, nullptr))
          : new_array_with_slots(lib, expected, count == expected ? expected : 0, room_bytes, room);
  if (array != nullptr) return array;
  if (typed) {
    if (qels_prmtv_array_with_length_and_type(lib, type, expected, &array) != QELS_OK)
      array = nullptr;
  } else if (qels_prmtv_array_with_length(lib, expected, &array) != QELS_OK) {
    array = nullptr;
  }
  return array;
}

qels_prmtv *new_uncounted_array(qels_library *lib, std::uint32_t room_bytes, char **room) noexcept {
  qels_prmtv *array =
      new_array_with_slots(lib, uncounted_array_slots, uncounted_array_slots, room_bytes, room);
  if (array == nullptr && qels_prmtv_array(lib, &array) != QELS_OK) array = nullptr;
  return array;
}

namespace {

struct array_kind {
  using state = array_state;
  static constexpr const char *name = "array";
  static constexpr const char *end_name = "array end";
  static constexpr std::uint8_t end_marker = marker_array_end;
  static constexpr container_lists lists{list_array_first_item, list_array_item,
                                         list_array_counted_item, list_array_after_type};
  static qels_prmtv *&container(array_state *state) noexcept { return state->array; }
  static constexpr auto new_counted = new_counted_array;
  static constexpr auto new_empty = new_empty_array;
  static constexpr const char *cannot_hold = messages::container_limit;
  // An array has nothing to do with its count beyond holding it, nor to complete its items.
  static void counted(qels_parser *, std::uint32_t) noexcept {}
  static void complete(qels_parser *, array_state *) noexcept {}
  static void release(qels_parser *, array_state *state) noexcept {
    if (state->array != nullptr) must(qels_prmtv_free(&state->array));
  }
  static constexpr container_processor_names names{
      qels_processor_array_got_control,       qels_processor_array_end_got_control,
      qels_processor_array_count_got_control, qels_processor_array_free,
      qels_processor_array_selected_factory,  qels_processor_array_type_selected_factory};
};

using array_processor = container_processor<array_kind>;

// Appends an item to the array (made on the first one); a refusal fails the parse.
bool append_item(qels_processor *processor, array_state *state, qels_prmtv *item) noexcept {
  if (state->array == nullptr) state->array = new_uncounted_array(lib_of(processor));
  // A packed array takes the number and releases the record the item processor made.
  if (state->array != nullptr && packed_state_of(state->array) != nullptr &&
      packed_take_item(record_of<prmtv_array_record>(state->array)->glue, item, state->length))
    return true;
  if (state->array != nullptr && qels_prmtv_array_add_last(state->array, item) == QELS_OK)
    return true;
  // Only a container that cannot hold one more item (or be made) refuses; the item stays ours.
  must(qels_prmtv_free(&item));
  fail(processor->parser, messages::container_limit);
  return false;
}

}  // namespace

}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

const qels_processor_factory qels_processor_factory_array = {marker_array, qels_processor_array};
const qels_processor_factory qels_processor_factory_array_end = {marker_array_end,
                                                                 qels_processor_array_end};
const qels_processor_factory qels_processor_factory_array_type = {marker_type,
                                                                  qels_processor_array_type};
const qels_processor_factory qels_processor_factory_array_count = {marker_count,
                                                                   qels_processor_array_count};

QELS_API qels_result qels_processor_array(qels_processor *asking, qels_processor **out) {
  return array_processor::create(asking, out);
}

QELS_API qels_result qels_processor_array_end(qels_processor *asking, qels_processor **out) {
  return array_processor::create_end(asking, out);
}

QELS_API qels_result qels_processor_array_count(qels_processor *asking, qels_processor **out) {
  return array_processor::create_count(asking, out);
}

QELS_API qels_result qels_processor_array_type(qels_processor *asking, qels_processor **out) {
  return array_processor::create_type(asking, out);
}

QELS_API qels_result qels_processor_array_selected_factory(qels_processor *asking,
                                                           const qels_processor_factory *factory) {
  return array_processor::selected_factory(asking, factory);
}

QELS_API qels_result qels_processor_array_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory) {
  return array_processor::type_selected_factory(asking, factory);
}

QELS_API void qels_processor_array_got_control(qels_processor *processor, qels_prmtv *present) {
  array_state *state = state_of<array_state>(processor);
  if (present != nullptr) {
    if (!delivered_array_item(processor, present) && !append_item(processor, state, present))
      return;
    if (took_last_item(state)) {
      array_processor::child_produced_end(processor);
      return;
    }
  }
  if (state->has_type == 1)
    array_processor::start_typed_item(processor, state);
  else
    array_processor::ask_for_item(processor, state);
}

QELS_API void qels_processor_array_child_produced_end(qels_processor *processor) {
  array_processor::child_produced_end(processor);
}

QELS_API void qels_processor_array_end_got_control(qels_processor *processor, qels_prmtv *present) {
  array_processor::end_got_control(processor, present);
}

QELS_API void qels_processor_array_count_got_control(qels_processor *processor,
                                                     qels_prmtv *present) {
  array_processor::count_got_control(processor, present);
}

QELS_API void qels_processor_array_free(void *processor) { array_processor::free(processor); }

}  // extern "C"
