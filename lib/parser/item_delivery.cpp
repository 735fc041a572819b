// Item delivery: the values at the settings' item_depth handed to the context's `item`
// callback, with their paths and the item budget of each (see item_delivery.hpp).

#include "parser/item_delivery.hpp"

#include "internal/alloc.hpp"
#include "parser/processor_kinds.hpp"
#include "qelsc/prmtv.h"

namespace qels::internal {
namespace {

bool is_container(const qels_processor *processor) noexcept {
  const processor_kind kind = kind_of(processor);
  return kind == processor_kind::array || kind == processor_kind::object;
}

// The path steps, `depth` of them, reused from one delivery to the next.
qels_item_step *steps_for(qels_parser *parser, std::uint32_t depth) noexcept {
  parser_record *record = record_of(parser);
  if (record->steps_capacity < depth) {
    if (record->steps != nullptr) free_block(parser->lib, record->steps);
    record->steps = alloc_array<qels_item_step>(parser->lib, depth);
    record->steps_capacity = depth;
  }
  return record->steps;
}

// The step of each container from the delivering one up: its processor's state holds the
// position of the item it is reading and, in an object, that member's key.
void fill_steps(qels_processor *container, qels_item_step *steps, std::uint32_t depth) noexcept {
  std::uint32_t level = depth;
  for (qels_processor *processor = container; processor != nullptr && level != 0;
       processor = processor->parent) {
    switch (kind_of(processor)) {
      case processor_kind::array:
        steps[--level] =
            qels_item_step{QELS_FALSE, state_of<array_state>(processor)->count, 0, nullptr};
        break;
      case processor_kind::object: {
        const object_state *state = state_of<object_state>(processor);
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
  qels_parser *parser = container->parser;
  const std::uint32_t depth = delivery_depth(parser);
  qels_item_step *steps = steps_for(parser, depth);
  fill_steps(container, steps, depth);
  close_delivered_item(parser);
  const qels_item_path path{depth, steps};
  parser->context->item(parser->context, &path, item);
  // The bytes of the item were taken since the last callback: as after a top-level value.
  parser->bytes_since_last_callback = 0;
}

}  // namespace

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
  if (state->key_value != nullptr) qels_prmtv_free(&state->key_value);
  state->key = nullptr;
  state->key_length = 0;
  return true;
}

void release_delivery(qels_parser *parser) noexcept {
  parser_record *record = record_of(parser);
  if (record->steps != nullptr) free_block(parser->lib, record->steps);
  record->steps = nullptr;
  record->steps_capacity = 0;
}

}  // namespace qels::internal
