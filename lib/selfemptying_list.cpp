// The self-emptying queue that turns the parser's hand-overs of control into a flat loop: an
// add to an idle list drains the queue; an add during a drain only appends, so callbacks
// never nest however long a chain of hand-overs they set off.

#include "qelsc/selfemptying_list.h"
#include "internal/alloc.hpp"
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
  qels_glue_array_array_builder_new(lib, &builder);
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

QELS_API qels_result qels_selfemptying_list_add(qels_selfemptying_list *list, void *item) {
  qels_glue_array *items = list->items;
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
