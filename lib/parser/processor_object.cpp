// The object processors: the object itself (plain, counted or typed), its end marker `}`, its
// count `#` and its element type `$`. Each member is a key length, read by the object
// processor, the key bytes, read by a string processor, and a value.

#include <algorithm>
#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/parser_factories.hpp"
#include "internal/parser_state.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

constexpr char kContainerLimit[] = "Reached limit of container length";

}  // namespace

// Creates the object of a counted or typed object, told to expect no more than a small bound
// of members (the count is only announced; the object grows as members arrive).
qels_prmtv *new_counted_object(qels_library *lib, const object_state *state,
                               std::uint32_t count) noexcept {
  const std::uint32_t expected = std::min(count, container_capacity_bound);
  qels_prmtv *object = nullptr;
  qels_prmtv_type type;
  if (state->has_type == 1 &&
      qels_prmtv_convert_marker_to_type(state->type_factory->marker, &type) == QELS_OK)
    qels_prmtv_object_with_length_and_type(lib, type, expected, &object);
  else
    qels_prmtv_object_with_length(lib, expected, &object);
  return object;
}

namespace {

// The address the empty key is stored under (the string value's text may have none).
char empty_key[1];

}  // namespace

void take_object_key(object_state *state, qels_prmtv *key) noexcept {
  state->key_value = key;
  state->key_length = 0;
  state->key = empty_key;
  // Anything but a string (only a caller of its own could hand one over) is the empty key.
  if (key->type != QELS_TYPE_STR) return;
  const auto *record = record_of<prmtv_text_record>(key);
  state->key_length = record->length;
  if (record->length != 0) state->key = record->text;
}

namespace {

void release_key(object_state *state) noexcept {
  if (state->key_value != nullptr) qels_prmtv_free(&state->key_value);
  state->key = nullptr;
  state->key_length = 0;
}

}  // namespace
}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

const qels_processor_factory qels_processor_factory_object = {marker_object, qels_processor_object};
const qels_processor_factory qels_processor_factory_object_end = {marker_object_end,
                                                                  qels_processor_object_end};
const qels_processor_factory qels_processor_factory_object_type = {marker_type,
                                                                   qels_processor_object_type};
const qels_processor_factory qels_processor_factory_object_count = {marker_count,
                                                                    qels_processor_object_count};

QELS_API qels_result qels_processor_object(qels_processor *asking, qels_processor **out) {
  if (qels_parser_up_recursion_level(asking->parser) != QELS_OK) return QELS_ERROR;
  qels_processor *processor = new_processor<object_state>(
      asking, "object", qels_processor_object_got_control, nullptr, qels_processor_object_free);
  state_of<object_state>(processor)->length = UINT32_MAX;
  *out = processor;
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_end(qels_processor *asking, qels_processor **out) {
  *out = new_bare_processor(asking, "object end", nullptr, qels_processor_object_end_got_control,
                            nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_count(qels_processor *asking, qels_processor **out) {
  *out = new_bare_processor(asking, "optimized by count", nullptr,
                            qels_processor_object_count_got_control, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_type(qels_processor *asking, qels_processor **out) {
  qels_processor *selection = nullptr;
  qels_processor_next_object(asking, list_of(asking->parser, list_top),
                             qels_processor_object_type_selected_factory, &selection);
  *out = selection;
  qels_parser_give_control(asking->parser, selection, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_selected_factory(qels_processor *asking,
                                                            const qels_processor_factory *factory) {
  // The check falls on the marker of a key length; the closing marker is always accepted.
  if (factory->marker != marker_object_end &&
      container_full(asking->parser, state_of<object_state>(asking)->count)) {
    emit(asking->parser, kContainerLimit);
    return QELS_ERROR;
  }
  return qels_processor_top_selected_factory(asking, factory);
}

QELS_API qels_result qels_processor_object_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory) {
  object_state *state = state_of<object_state>(asking);
  state->has_type = 1;
  state->type_factory = factory;
  ask_for_marker(asking, list_object_after_type, qels_processor_top_selected_factory);
  return QELS_OK;
}

QELS_API void qels_processor_object_got_control(qels_processor *processor, qels_prmtv *present) {
  object_state *state = state_of<object_state>(processor);
  qels_parser *parser = processor->parser;
  if (present != nullptr) {
    switch (state->state) {
      case expects_key_length: {
        // The string processor validates the length (sign, string limit) and reads the key.
        state->state = reads_key;
        qels_processor *key = nullptr;
        qels_processor_str(processor, &key);
        qels_parser_give_control(parser, key, present);
        return;
      }
      case reads_key:
        take_object_key(state, present);
        state->state = expects_value;
        break;
      default:
        if (state->object == nullptr) qels_prmtv_object(lib_of(processor), &state->object);
        if (qels_prmtv_object_set(state->object, state->key_length, state->key, present) != QELS_OK)
          qels_prmtv_free(&present);  // a refused member stays ours
        release_key(state);
        state->state = expects_key_length;
        ++state->count;
        if (state->has_length == 1 && state->count == state->length) {
          qels_processor_object_child_produced_end(processor);
          return;
        }
        break;
    }
  }
  if (state->state == expects_key_length) {
    if (state->has_length == 1)
      ask_for_marker(processor, list_object_counted_key, qels_processor_top_selected_factory);
    else if (state->count == 0)
      ask_for_marker(processor, list_object_first_key, qels_processor_object_selected_factory);
    else
      ask_for_marker(processor, list_object_key, qels_processor_object_selected_factory);
  } else if (state->state == expects_value) {
    if (state->has_type == 1) {
      // The values of a typed object carry no marker: the value's processor starts at once.
      qels_processor *value = nullptr;
      if (state->type_factory->create(processor, &value) != QELS_OK) return;
      qels_parser_give_control(parser, value, nullptr);
    } else {
      ask_for_marker(processor, list_top, qels_processor_top_selected_factory);
    }
  }
}

QELS_API void qels_processor_object_child_produced_end(qels_processor *processor) {
  object_state *state = state_of<object_state>(processor);
  if (state->object == nullptr) qels_prmtv_object(lib_of(processor), &state->object);
  qels_parser_down_recursion_level(processor->parser);
  qels_parser_give_control(processor->parser, processor->parent, state->object);
  state->object = nullptr;
  release_processor(processor);
}

QELS_API void qels_processor_object_end_got_control(qels_processor *processor,
                                                    qels_prmtv * /*present*/) {
  qels_processor_object_child_produced_end(processor->parent);
  release_processor(processor);
}

QELS_API void qels_processor_object_count_got_control(qels_processor *processor,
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
  qels_processor *object = processor->parent;
  object_state *state = state_of<object_state>(object);
  state->has_length = 1;
  state->length = count;
  state->object = new_counted_object(parser->lib, state, count);
  if (debug_on(parser)) {
    debug_line line(parser);
    line.append("length %u", count);
    line.write();
  }
  if (count == 0)
    qels_processor_object_child_produced_end(object);
  else
    qels_parser_give_control(parser, object, nullptr);
  release_processor(processor);
}

QELS_API void qels_processor_object_free(void *processor) {
  auto *record = static_cast<qels_processor *>(processor);
  object_state *state = state_of<object_state>(record);
  if (state->object != nullptr) qels_prmtv_free(&state->object);
  release_key(state);
  recycle_processor(record);
}

}  // extern "C"
