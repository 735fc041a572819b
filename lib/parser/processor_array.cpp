// The array processors: the array itself (plain, counted or typed), its end marker `]`, its
// count `#` and its element type `$`.

#include <algorithm>
#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/parser_factories.hpp"
#include "internal/parser_state.hpp"
#include "internal/prmtv_container.hpp"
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
qels_prmtv *new_counted_array(qels_library *lib, const array_state *state,
                              std::uint32_t count) noexcept {
  if (count == 0) return new_empty_array(lib);
  qels_prmtv_type type = QELS_TYPE_NULL;
  const bool typed = state->has_type == 1 && qels_prmtv_convert_marker_to_type(
                                                 state->type_factory->marker, &type) == QELS_OK;
  std::uint32_t item_width = 0;
  const bool items_without_bytes =
      typed && scalar_payload_width(state->type_factory->marker, &item_width) && item_width == 0;
  const std::uint32_t expected =
      items_without_bytes ? count : std::min(count, container_capacity_bound);
  // Such an item is what its marker alone makes, a shared constant.
  qels_prmtv *array =
      items_without_bytes
          ? new_uniform_array(lib, build_scalar(nullptr, state->type_factory->marker, nullptr))
          : new_array_with_slots(lib, expected, count == expected ? expected : 0);
  if (array != nullptr) return array;
  if (typed)
    qels_prmtv_array_with_length_and_type(lib, type, expected, &array);
  else
    qels_prmtv_array_with_length(lib, expected, &array);
  return array;
}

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
  if (qels_parser_up_recursion_level(asking->parser) != QELS_OK) return QELS_ERROR;
  qels_processor *processor = new_processor<array_state>(
      asking, "array", qels_processor_array_got_control, nullptr, qels_processor_array_free);
  state_of<array_state>(processor)->length = UINT32_MAX;
  *out = processor;
  return QELS_OK;
}

QELS_API qels_result qels_processor_array_end(qels_processor *asking, qels_processor **out) {
  *out = new_bare_processor(asking, "array end", nullptr, qels_processor_array_end_got_control,
                            nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_array_count(qels_processor *asking, qels_processor **out) {
  *out = new_bare_processor(asking, "optimized by count", nullptr,
                            qels_processor_array_count_got_control, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_array_type(qels_processor *asking, qels_processor **out) {
  qels_processor *selection = nullptr;
  qels_processor_next_object(asking, list_of(asking->parser, list_top),
                             qels_processor_array_type_selected_factory, &selection);
  *out = selection;
  qels_parser_give_control(asking->parser, selection, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_array_selected_factory(qels_processor *asking,
                                                           const qels_processor_factory *factory) {
  if (!admits_marker(asking->parser, state_of<array_state>(asking)->count, factory->marker,
                     marker_array_end))
    return QELS_ERROR;
  return qels_processor_top_selected_factory(asking, factory);
}

QELS_API qels_result qels_processor_array_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory) {
  array_state *state = state_of<array_state>(asking);
  state->has_type = 1;
  state->type_factory = factory;
  ask_for_marker(asking, list_array_after_type, qels_processor_top_selected_factory);
  return QELS_OK;
}

QELS_API void qels_processor_array_got_control(qels_processor *processor, qels_prmtv *present) {
  array_state *state = state_of<array_state>(processor);
  if (present != nullptr) {
    if (state->array == nullptr) qels_prmtv_array(lib_of(processor), &state->array);
    if (qels_prmtv_array_add_last(state->array, present) != QELS_OK) {
      // Only a container that cannot hold one more item refuses; the item stays ours.
      qels_prmtv_free(&present);
      fail(processor->parser, kContainerLimit);
      return;
    }
    ++state->count;
    if (state->has_length == 1 && state->count == state->length) {
      qels_processor_array_child_produced_end(processor);
      return;
    }
  }
  if (state->has_type == 1) {
    // The items of a typed array carry no marker: the element's processor starts at once.
    qels_processor *item = nullptr;
    if (state->type_factory->create(processor, &item) != QELS_OK) return;
    qels_parser_give_control(processor->parser, item, nullptr);
  } else if (state->has_length == 1) {
    ask_for_marker(processor, list_array_counted_item, qels_processor_top_selected_factory);
  } else if (state->count == 0) {
    ask_for_marker(processor, list_array_first_item, qels_processor_array_selected_factory);
  } else {
    ask_for_marker(processor, list_array_item, qels_processor_array_selected_factory);
  }
}

QELS_API void qels_processor_array_child_produced_end(qels_processor *processor) {
  array_state *state = state_of<array_state>(processor);
  if (state->array == nullptr) state->array = new_empty_array(lib_of(processor));
  qels_parser_down_recursion_level(processor->parser);
  qels_parser_give_control(processor->parser, processor->parent, state->array);
  state->array = nullptr;
  release_processor(processor);
}

QELS_API void qels_processor_array_end_got_control(qels_processor *processor,
                                                   qels_prmtv * /*present*/) {
  qels_processor_array_child_produced_end(processor->parent);
  release_processor(processor);
}

QELS_API void qels_processor_array_count_got_control(qels_processor *processor,
                                                     qels_prmtv *present) {
  if (present == nullptr) {
    qels_processor_ints(processor);
    return;
  }
  qels_parser *parser = processor->parser;
  std::uint32_t count = 0;
  if (qels_processor_child_produced_length(processor, present, &count) != QELS_OK) return;
  if (count_past_limit(parser, count)) {
    fail(parser, kContainerLimit);
    return;
  }
  if (!take_items(parser, count)) return;
  qels_processor *array = processor->parent;
  array_state *state = state_of<array_state>(array);
  state->has_length = 1;
  state->length = count;
  state->array = new_counted_array(parser->lib, state, count);
  if (count == 0)
    qels_processor_array_child_produced_end(array);
  else
    qels_parser_give_control(parser, array, nullptr);
  release_processor(processor);
}

QELS_API void qels_processor_array_free(void *processor) {
  auto *record = static_cast<qels_processor *>(processor);
  array_state *state = state_of<array_state>(record);
  if (state->array != nullptr) qels_prmtv_free(&state->array);
  recycle_processor(record);
}

}  // extern "C"
