#ifndef QELSC_SELFEMPTYING_LIST_H
#define QELSC_SELFEMPTYING_LIST_H

/* The self-emptying queue.
 *
 * A first-in, first-out queue of opaque items that empties itself: adding an item to an idle
 * list at once runs a drain loop that hands every queued item, oldest first, to the list's
 * callback, then removes it and releases it with the item-release function. An add made while
 * a drain runs (from inside the callback, directly or deeper down) only appends; the running
 * loop reaches the item after everything queued before it. Callbacks therefore never nest,
 * and the stack depth does not grow with the number of items callbacks add.
 *
 * The list owns queued items: each is released exactly once, after its callback returns or
 * when the list is freed with the item still queued. The item a callback receives stays at the
 * head of the queue until the callback returns; the callback may use it throughout but must
 * neither release it nor keep it afterwards. The record comes from the context's alloc_f.
 *
 * None of the operations tests its arguments and all return QELS_OK. A list belongs to one
 * thread; freeing it from inside its own callback is not provided for. */

#include "qelsc/common.h"
#include "qelsc/glue.h"

QELS_EXTERN_C_BEGIN

typedef struct qels_selfemptying_list qels_selfemptying_list;

/** Receives one queued item; the list is passed so the callback can reach `userdata`. */
typedef void (*qels_selfemptying_list_callback)(qels_selfemptying_list *list, void *item);

struct qels_selfemptying_list {
  qels_library *lib;
  /* The queue: always the default growable array, whatever array glue the context names. */
  qels_glue_array *items;
  qels_selfemptying_list_callback callback;
  /* 1 while a drain loop runs, 0 otherwise. */
  uint32_t draining;
  /* The caller's; the list never looks at it. */
  void *userdata;
};

/** Creates an idle, empty list and stores it in `out`, overwriting whatever it held. Free it
 * with qels_selfemptying_list_free. */
QELS_NODISCARD QELS_API qels_result qels_selfemptying_list_new(
    qels_library *lib, qels_glue_value_free item_free, qels_selfemptying_list_callback callback,
    void *userdata, qels_selfemptying_list **out);

/** Releases every item still queued, then the list, and sets the pointer to null. A null
 * address or a null pointer is accepted and does nothing. */
QELS_NODISCARD QELS_API qels_result qels_selfemptying_list_free(qels_selfemptying_list **list);

/** Queues `item`, which the list owns from now on, and drains the queue unless a drain is
 * already running. */
QELS_NODISCARD QELS_API qels_result qels_selfemptying_list_add(qels_selfemptying_list *list,
                                                               void *item);

QELS_EXTERN_C_END

#endif
