// The self-emptying queue that turns the parser's hand-overs of control into a flat loop: an
// add to an idle list drains the queue; an add during a drain only appends, so callbacks
// never nest however long a chain of hand-overs they set off.

#include "qelsc/selfemptying_list.h"
#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "qelsc/glue_array_array.h"

extern "C" {

QELS_API qels_result qels_selfemptying_list_new(qels_library *lib, qels_glue_value_free item_free,
                                                qels_selfemptying_list_callback callback,
                                                void *userdata, qels_selfemptying_list **out) {
  auto *list = qels::internal::alloc_one<qels_selfemptying_list>(lib);
  list->lib = lib;

  // Always the built-in growable array, whatever array glue the context names: the queue is
  // the parser's own machinery, not a container of the caller's values.
  qels_glue_array_builder *builder = nullptr;
  qels::internal::must(qels_glue_array_array_builder_new(lib, &builder));
  builder->set_value_free(builder, item_free);
  builder->build(builder, &list->items);
  builder->free(&builder);

  list->callback = callback;
  list->draining = 0;
  list->userdata = userdata;
  *out = list;
  return QELS_OK;
}

QELS_API qels_result qels_selfemptying_list_free(qels_selfemptying_list **list) {
  if (list == nullptr || *list == nullptr) return QELS_OK;
  qels_selfemptying_list *doomed = *list;
  doomed->items->free(&doomed->items);  // releases any item still queued
  qels::internal::free_block(doomed->lib, doomed);
  *list = nullptr;
  return QELS_OK;
}

}  // extern "C"

namespace {

// The capacity the built-in array starts with; it never shrinks below it by itself.
constexpr std::uint32_t kInitialQueueSlots = 10;

// The queue as the built-in array it is created as, worked on directly: the parser hands
// control over several times per byte, and the queue rarely holds more than two items, so
// the calls through the glue table cost more than the work itself. Same steps, same order:
// append at the end, run the head's callback with the head still in place, then remove and
// release it.
void add_to_builtin_array(qels_selfemptying_list *list, qels_glue_array *items,
                          void *item) noexcept {
  auto *state = static_cast<qels_glue_array_array *>(items->userdata);
  if (state->length < state->capacity)
    state->items[state->length++] = item;
  else
    items->add_last(items, item);
  if (list->draining != 0) return;

  list->draining = 1;
  while (state->length != 0) {
    // Fetched afresh after every callback: an append may move the queue's storage.
    list->callback(list, state->items[0]);
    void *head = state->items[0];
    if (state->value_free != nullptr) state->value_free(head);
    --state->length;
    for (std::uint32_t i = 0; i < state->length; ++i) state->items[i] = state->items[i + 1];
    // Only a queue grown past its first block can shrink.
    if (state->capacity > kInitialQueueSlots)
      qels::internal::must(qels_glue_array_array_shrink_if_needed(items));
  }
  list->draining = 0;
}

}  // namespace

extern "C" {

QELS_API qels_result qels_selfemptying_list_add(qels_selfemptying_list *list, void *item) {
  qels_glue_array *items = list->items;
  if (items->add_last == qels_glue_array_array_add_last) {
    add_to_builtin_array(list, items, item);
    return QELS_OK;
  }
  items->add_last(items, item);
  if (list->draining != 0) return QELS_OK;  // the loop further up the stack will reach it

  list->draining = 1;
  // get_first refuses exactly when the queue is empty, so it doubles as the length test. The
  // head is fetched afresh after every callback: callbacks append, and an append may move
  // the queue's storage.
  void *head = nullptr;
  while (items->get_first(items, &head) == QELS_OK) {
    list->callback(list, head);
    items->delete_first(items);  // releases the item now that its callback is done with it
  }
  list->draining = 0;
  return QELS_OK;
}

}  // extern "C"
