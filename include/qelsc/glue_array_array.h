#ifndef QELSC_GLUE_ARRAY_ARRAY_H
#define QELSC_GLUE_ARRAY_ARRAY_H

/* The default growable array container: one contiguous block of item pointers behind the
 * array operation tables of glue.h.
 *
 * qels_glue_array_array_builder_new is the array-builder constructor a default library
 * context holds; the other functions are the entries it puts into the builder, array and
 * iterator tables, exported so that other code can build on them. Like every glue
 * operation they check none of their arguments. Everything, including the tables and the
 * records below, comes from the alloc_f of the library handed to the builder constructor
 * and goes back through its free_f.
 *
 * Capacity starts at 10 slots (or at the expected length set on the builder, when that is
 * larger), grows to capacity * 3 + 2 when an add finds every slot taken, and shrinks to
 * (capacity - 2) / 3 when a delete leaves capacity >= length * 3 + 2 and capacity > 10.
 * Growth never wraps: it stops at the largest count an unsigned 32-bit length can hold, and
 * an add to a container already holding that many items is refused. The expected length is
 * reserved as it is set: a count read from untrusted input must be bounded before it is
 * passed on, or it reserves memory the items may never fill (the parser passes at most 64,
 * or the count of a typed container of nulls, no-ops, trues or falses, whose items it makes
 * at once and without input).
 *
 * In a context with this array builder, the arrays that the parser makes are default arrays too,
 * with differences in memory only: the first capacity of an array whose count it has read is that
 * count (at most the parser's bound on counts) instead of 10, that of an array without a count 2,
 * and a typed container of nulls, no-ops, trues or falses keeps just the count of its one shared
 * constant until a different value is added to it, which gives it its slots (count + 1); a typed
 * array of fixed-size numbers keeps them packed (see qels_prmtv_array_numbers in
 * prmtv_container.h) until an item is asked for or added, which gives it records. Through
 * the value functions, the writer and every other function they behave as any default array; from
 * their first capacity on they grow and shrink by the rule above.
 *
 * Ownership: add hands the item to the array; delete and free release it through the
 * value-free callback copied from the builder at build time (never called when none was
 * set: the items then simply stay with whoever else holds them). Get and the iterator lend.
 * An iterator keeps only a position and reads the array afresh on every call, so it sees
 * changes made meanwhile; free it before its array.
 *
 * Threads: get_length, the gets, iterate and the iterator's operations (each iterator on one
 * thread) change nothing and may run on any number of threads at once while no thread adds,
 * deletes or frees. An iterator's records come from alloc_f itself, in an arena context too. */

#include "qelsc/common.h"
#include "qelsc/glue.h"

QELS_EXTERN_C_BEGIN

/** The builder's userdata. */
typedef struct qels_glue_array_array_builder_state {
  qels_glue_value_free value_free; /* null until set */
  uint32_t have_length;            /* 1 once an expected length was set, else 0 */
  uint32_t length;                 /* the expected length; 0 until set */
} qels_glue_array_array_builder_state;

/** The array's userdata; positions 0 .. length - 1 of items are in use. */
typedef struct qels_glue_array_array {
  uint32_t length;
  uint32_t capacity; /* slots in items; never below length, and below 3 only as the first
                        capacity of an array that the parser made (see above) */
  void **items;
  qels_glue_value_free value_free;
} qels_glue_array_array;

/** The iterator's userdata; index is 0xFFFFFFFF (one before position 0) when created. */
typedef struct qels_glue_array_array_iterator_state {
  qels_glue_array_array *array;
  uint32_t index;
} qels_glue_array_array_iterator_state;

/** Creates a builder for `lib` with no value-free callback and no expected length. */
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_builder_new(qels_library *lib, qels_glue_array_builder **out);
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_builder_free(qels_glue_array_builder **builder);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_builder_set_value_free(
    qels_glue_array_builder *builder, qels_glue_value_free value_free);
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_builder_set_length(qels_glue_array_builder *builder, uint32_t length);
/** Ignored: items are always stored as pointers. */
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_builder_set_item_size(qels_glue_array_builder *builder, uint32_t item_size);
/** Builds an empty array; the builder stays unchanged and may build again. */
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_builder_build(qels_glue_array_builder *builder, qels_glue_array **out);

QELS_NODISCARD QELS_API qels_result qels_glue_array_array_free(qels_glue_array **array);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_get_length(qels_glue_array *array,
                                                                     uint32_t *out);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_get_first(qels_glue_array *array,
                                                                    void **out);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_get_last(qels_glue_array *array,
                                                                   void **out);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_get_at(qels_glue_array *array,
                                                                 uint32_t index, void **out);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_add_first(qels_glue_array *array,
                                                                    void *item);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_add_last(qels_glue_array *array,
                                                                   void *item);
/** Refuses an index above the length; the item then stays the caller's. */
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_add_at(qels_glue_array *array,
                                                                 uint32_t index, void *item);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_delete_first(qels_glue_array *array);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_delete_last(qels_glue_array *array);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_delete_at(qels_glue_array *array,
                                                                    uint32_t index);
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_iterate(qels_glue_array *array,
                                                                  qels_glue_array_iterator **out);

/** Releases the iterator only, never items. */
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_iterator_free(qels_glue_array_iterator **iterator);
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_iterator_next(qels_glue_array_iterator *iterator);
QELS_NODISCARD QELS_API qels_result
qels_glue_array_array_iterator_get(qels_glue_array_iterator *iterator, void **out);

/** The growth step of adding: when every slot is taken, grows the block by one step.
 * QELS_ERROR only when the array already holds the largest representable count. */
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_expand_if_needed(qels_glue_array *array);
/** The shrink step of deleting: at most one shrink step by the rule above. */
QELS_NODISCARD QELS_API qels_result qels_glue_array_array_shrink_if_needed(qels_glue_array *array);

QELS_EXTERN_C_END

#endif
