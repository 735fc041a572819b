// Item delivery: the values at the settings' item_depth handed to the context's `item`
// callback, with their paths and the item budget of each (see item_delivery.hpp).

#include "parser/item_delivery.hpp"

#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_record.hpp"
#include "parser/limits.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/wire_numbers.hpp"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_text.h"

namespace qels::internal {
namespace {

bool is_container(const qels_processor *processor) noexcept {
  const processor_kind kind = kind_of(processor);
  return kind == processor_kind::array || kind == processor_kind::object;
}

// The path steps, `depth` of them, reused from one delivery to the next: the parser's own
// memory, which outlives a reset of the context's arena in a callback.
qels_item_step *steps_for(qels_parser *parser, std::uint32_t depth) noexcept {
  parser_record *record = record_of(parser);
  if (record->steps_capacity < depth) {
    if (record->steps != nullptr) free_block(parsers_lib_of(parser->lib), record->steps);
    record->steps = alloc_array<qels_item_step>(parsers_lib_of(parser->lib), depth);
    record->steps_capacity = depth;
  }
  return record->steps;
}

// The step of each container from the delivering one up: its processor's state holds the
// position of the item it is reading and, in an object, that member's key.
void fill_steps(const qels_processor *container, qels_item_step *steps,
                std::uint32_t depth) noexcept {
  std::uint32_t level = depth;
  for (const qels_processor *processor = container; processor != nullptr && level != 0;
       processor = processor->parent) {
    switch (kind_of(processor)) {
      case processor_kind::array:
        steps[--level] = qels_item_step{
            QELS_FALSE, static_cast<const array_state *>(processor->userdata)->count, 0, nullptr};
        break;
      case processor_kind::object: {
        const auto *state = static_cast<const object_state *>(processor->userdata);
        steps[--level] = qels_item_step{QELS_TRUE, state->count, state->key_length, state->key};
        break;
      }
      default:
        break;
    }
  }
}

void close_delivered_item(qels_parser *parser) noexcept {
  parser_record *record = record_of(parser);
  if (!record->item_open) return;
  record->total_items = record->enclosing_items;
  record->item_open = false;
}

void deliver(qels_processor *container, qels_prmtv *item) noexcept {
  deliver_item(container->parser, container, nullptr, 0, item);
}

}  // namespace

void deliver_item(qels_parser *parser, const qels_processor *above, const qels_item_step *inner,
                  std::uint32_t inner_count, qels_prmtv *item) noexcept {
  const std::uint32_t depth = delivery_depth(parser);
  qels_item_step *steps = steps_for(parser, depth);
  fill_steps(above, steps, depth - inner_count);
  for (std::uint32_t i = 0; i < inner_count; ++i) steps[depth - inner_count + i] = inner[i];
  close_delivered_item(parser);
  const qels_item_path path{depth, steps};
  parser->context->item(parser->context, &path, item);
  // The bytes of the item were taken since the last callback: as after a top-level value.
  parser->bytes_since_last_callback = 0;
}

std::uint32_t delivering_level(const qels_processor *asking) noexcept {
  const std::uint32_t depth = delivery_depth(asking->parser);
  if (depth == 0 || bytes_counted(asking->parser->settings)) return UINT32_MAX;
  const std::uint32_t value_depth = depth_asked_by(asking);
  return value_depth < depth ? depth - 1 - value_depth : UINT32_MAX;
}

std::uint32_t depth_asked_by(const qels_processor *asking) noexcept {
  std::uint32_t depth = 0;
  for (const qels_processor *processor = asking; processor != nullptr;
       processor = processor->parent)
    if (is_container(processor)) ++depth;
  return depth;
}

void open_delivered_item(qels_processor *container) noexcept {
  parser_record *record = record_of(container->parser);
  if (record->item_open || !delivers_items(container)) return;
  record->enclosing_items = record->total_items;
  record->total_items = 0;
  record->item_open = true;
}

void end_delivering_container(qels_processor *container) noexcept {
  if (record_of(container->parser)->item_open && delivers_items(container))
    close_delivered_item(container->parser);
}

bool delivered_array_item(qels_processor *array, qels_prmtv *item) noexcept {
  if (!delivers_items(array)) return false;
  deliver(array, item);
  return true;
}

bool delivered_member(qels_processor *object, object_state *state, qels_prmtv *value) noexcept {
  if (!delivers_items(object)) return false;
  deliver(object, value);
  if (state->key_value != nullptr) must(qels_prmtv_free(&state->key_value));
  state->key = nullptr;
  state->key_length = 0;
  return true;
}

std::uint32_t take_delivering_key(qels_processor *selection, const std::uint8_t *bytes,
                                  std::uint32_t budget, bool counted) noexcept {
  qels_processor *object = selection->parent;
  qels_parser *parser = object->parser;
  object_state *state = state_of<object_state>(object);
  std::int64_t number = 0;
  std::uint32_t size = 0;
  if (state->has_length == 0 && container_full(parser, state->count)) return 0;
  if (!length_at(bytes, budget, int64_lengths(parser), &number, &size) || !is_usable_length(number))
    return 0;
  const auto length = static_cast<std::uint32_t>(number);
  if (string_past_limit(parser, length) || budget - size < length) return 0;
  qels_prmtv *key = nullptr;
  if (length == 0) {
    must(qels_prmtv_str(parser->lib, 0, empty_text, &key));
  } else {
    prmtv_text_record *record = new_text_record(parser->lib, QELS_TYPE_STR, length);
    std::memcpy(record->text, bytes + size, length);
    key = reinterpret_cast<qels_prmtv *>(record);
  }
  const std::uint32_t taken = size + length;
  if (counted) parser->bytes_since_last_callback += taken - 1;
  // As after the key's string processor: the object takes the key and asks for the value.
  state->state = reads_key;
  release_processor(selection);
  qels_parser_give_control(parser, object, key);
  return taken;
}

void release_delivery(qels_parser *parser) noexcept {
  parser_record *record = record_of(parser);
  if (record->steps != nullptr) free_block(parsers_lib_of(parser->lib), record->steps);
  record->steps = nullptr;
  record->steps_capacity = 0;
}

}  // namespace qels::internal
