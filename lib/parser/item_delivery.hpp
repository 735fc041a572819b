#ifndef QELSC_PARSER_ITEM_DELIVERY_HPP
#define QELSC_PARSER_ITEM_DELIVERY_HPP

// Item delivery (the settings' item_depth): the values at that depth go to the context's
// `item` callback as they complete, instead of into the container that holds them.
//
// Depths are counted on the chain of processors: a value has the depth of the number of array
// and object processors above it, so the container that delivers its items (at depth d - 1)
// is the one with d - 1 of them above it. The states of those processors tell the path of an
// item. The one pass takes over no processor above depth d (fast_path_gate.cpp keeps it
// there): it hands a value at depth d or deeper to the delivering container's processor as it
// hands any value on, and when it reads a value above depth d itself, it delivers the items of
// that value's containers at depth d - 1 as they complete (deliver_item, with the path steps
// of its own open containers after those of the processors).
//
// The item budget under delivery: when the delivering container is about to take an item, the
// count of the enclosing top-level value is put aside and the parser's count starts at 0, so
// that both paths count the item's own items as they count a top-level value's; once the item
// is delivered (or the container ends) the enclosing count comes back. The delivering
// container's own items are counted against neither, announced one by one or by a count.

#include <cstdint>

#include "parser/blocks.hpp"
#include "parser/processor_states.hpp"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {

// The depth at which values are delivered; 0 when there is no delivery.
inline std::uint32_t delivery_depth(const qels_parser *parser) noexcept {
  const qels_parser_settings *settings = parser->settings;
  if (settings == nullptr || settings->item_depth == 0 || parser->context->item == nullptr)
    return 0;
  return settings->item_depth;
}

// The depth of a value that `asking` asks for: the array and object processors from `asking`
// (itself included) up to the top processor.
std::uint32_t depth_asked_by(const qels_processor *asking) noexcept;

// Whether the container processor hands its items to the item callback.
inline bool delivers_items(const qels_processor *container) noexcept {
  const std::uint32_t depth = delivery_depth(container->parser);
  return depth != 0 && depth_asked_by(container) == depth;
}

// Whether the container processor's items and members count against the item budget: all but
// those of a delivering container.
inline bool counts_items(const qels_processor *container) noexcept {
  return !delivers_items(container);
}

// The delivering container is about to take an item: its budget starts (once per item).
void open_delivered_item(qels_processor *container) noexcept;

// The delivering container has ended: the enclosing value's count comes back.
void end_delivering_container(qels_processor *container) noexcept;

// Hands the item that completed in the array processor to the item callback when the array
// delivers its items: true then (the item is the callback's), false when the array keeps it.
bool delivered_array_item(qels_processor *array, qels_prmtv *item) noexcept;

// The same for the value of a member, with the object's pending key, which is released after
// the call.
bool delivered_member(qels_processor *object, object_state *state, qels_prmtv *value) noexcept;

// The fast path for a key of a delivering object (whose own members the one pass does not
// read): takes the key length and the key from the bytes at hand (at most `budget`) and hands
// the key to the object as its string processor would, counting all but the last byte taken
// (with `counted`). Returns 0, changing nothing, for the object's end, its `#` or `$`, a key
// that is not all at hand, and anything that the byte-wise path refuses.
std::uint32_t take_delivering_key(qels_processor *selection, const std::uint8_t *bytes,
                                  std::uint32_t budget, bool counted) noexcept;

// Hands `item` to the item callback: the path's steps from the processors of the containers
// from `above` up, and then `inner_count` steps of containers below them (the one pass's).
void deliver_item(qels_parser *parser, const qels_processor *above, const qels_item_step *inner,
                  std::uint32_t inner_count, qels_prmtv *item) noexcept;

// For the one pass reading a value that `asking` asks for: the level of its open containers
// (0: the value itself) whose items it delivers, UINT32_MAX for none. It delivers only where
// the byte limit is off, since a delivery restarts the byte count in the middle of the pass.
std::uint32_t delivering_level(const qels_processor *asking) noexcept;

// Releases what the parser keeps for delivery.
void release_delivery(qels_parser *parser) noexcept;

}  // namespace qels::internal

#endif
