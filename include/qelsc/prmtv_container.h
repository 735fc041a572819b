#ifndef QELSC_PRMTV_CONTAINER_H
#define QELSC_PRMTV_CONTAINER_H

/* Array and object values. Each holds one glue container (glue.h), made with the container
 * builder constructor of its library; every operation checks its arguments and forwards to
 * the container, returning the container's result unchanged (empty, index out of range, key
 * absent: QELS_ERROR).
 *
 * Ownership: a value added to an array or set in an object belongs to the container from then
 * on; it is released when it is deleted, replaced by a later set under the same key, or when
 * the container value is released with qels_prmtv_free. Setting, under a key, the very value
 * that the key already holds changes nothing. When an add is refused the value stays with the
 * caller. Get operations and iterators lend: never release what they hand out. A value other
 * than the shared constants may belong to one container at a time, and never to itself or a
 * descendant. The add operations and qels_prmtv_object_set refuse the container itself as the
 * value; a deeper cycle (a container added to one of its own descendants) they cannot see,
 * and it is the caller's fault: releasing such a tree releases values twice. Object keys are
 * (length, bytes), may hold any byte and are copied; a key length of 0 is the empty key.
 *
 * Refusals (QELS_ERROR, nothing changed), in order: a null array or object value, a value of
 * another type, then the null pointer arguments in argument order, then (adds and set) the
 * container itself as the value. Constructors refuse a null library, a null out-parameter
 * and (the _and_type forms) an item type above 15; the item type is only a size hint for the
 * container and does not restrict what may be added.
 *
 * Iterators are allocated through the alloc_f and free_f of the container value's library (in an
 * arena context too, not from its arena), start before the first item, and must be released
 * with their free operation before the container value is. The gets, the lengths and iterating
 * only read the container value: any number of threads may do so at once, each with iterators
 * of its own, while no thread adds, sets, deletes or releases (see qelsc.h). */

#include "qelsc/common.h"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"

QELS_EXTERN_C_BEGIN

typedef struct qels_array_iterator qels_array_iterator;
typedef struct qels_object_iterator qels_object_iterator;

struct qels_array_iterator {
  const qels_prmtv *container;
  qels_glue_array_iterator *glue_iterator;
};

struct qels_object_iterator {
  const qels_prmtv *container;
  qels_glue_dict_iterator *glue_iterator;
};

/** The item-release callback of every container these values make: qels_prmtv_free on its own
 * copy of the pointer. */
QELS_API void qels_prmtv_glue_item_free(void *item);

/* ---- arrays ------------------------------------------------------------------------------ */

QELS_NODISCARD QELS_API qels_result qels_prmtv_array(qels_library *lib, qels_prmtv **out);
/** `length` is the expected item count, a hint; the new array is empty. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_with_length(qels_library *lib, uint32_t length,
                                                                 qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_with_length_and_type(qels_library *lib,
                                                                          qels_prmtv_type item_type,
                                                                          uint32_t length,
                                                                          qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_array(const qels_prmtv *value, qels_bool *out);

QELS_NODISCARD QELS_API qels_result qels_prmtv_array_get_length(const qels_prmtv *array,
                                                                uint32_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_get_first(const qels_prmtv *array,
                                                               qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_get_last(const qels_prmtv *array,
                                                              qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_get_at(const qels_prmtv *array, uint32_t index,
                                                            qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_add_first(qels_prmtv *array,
                                                               qels_prmtv *value);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_add_last(qels_prmtv *array, qels_prmtv *value);
/** Inserts before the item at `index`; an index equal to the length appends. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_add_at(qels_prmtv *array, uint32_t index,
                                                            qels_prmtv *value);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_delete_first(qels_prmtv *array);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_delete_last(qels_prmtv *array);
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_delete_at(qels_prmtv *array, uint32_t index);

/* Packed arrays. An array of numbers of one fixed-size type (int8, uint8, int16, int32, int64,
 * float32 or float64) that the parser reads from a typed array ([$d#...), or that
 * qels_prmtv_array_of_numbers makes, keeps its items as bare numbers of that type in native byte
 * order in one block, in a context with the default array builder. To every other function it is
 * an ordinary array of values of that type: the first get or iterator that asks for an item makes
 * records of all of them at once, which are its items from then on (valid as any array's items
 * are); from then on, and after any add, the array holds records and is no longer packed. A
 * delete keeps it packed. A typed array of no numbers is read as an ordinary empty array (one
 * small record, as every empty container). With a caller's own array builder the parser and
 * qels_prmtv_array_of_numbers make ordinary arrays of records, as for any other array. */

/** QELS_OK when `array` keeps its items packed: writes their type (one of the seven above), a
 * pointer to `count` numbers of that type in native byte order (valid until the array changes or
 * is released; null when the count is 0) and the count. QELS_ERROR, nothing written, for any
 * other value or a null out-parameter. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_numbers(const qels_prmtv *array,
                                                             qels_prmtv_type *type,
                                                             const void **items, uint32_t *count);
/** A packed array holding a copy of the `count` native numbers of `type` at `items`. Refuses a
 * null library, a type other than the seven above, null items with a count above 0 and a null
 * out-parameter. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_array_of_numbers(qels_library *lib,
                                                                qels_prmtv_type type,
                                                                const void *items, uint32_t count,
                                                                qels_prmtv **out);

QELS_NODISCARD QELS_API qels_result qels_prmtv_array_iterate(const qels_prmtv *array,
                                                             qels_array_iterator **out);
/** QELS_OK while the iterator stands on an item, QELS_ERROR once it has passed the last. */
QELS_NODISCARD QELS_API qels_result qels_array_iterator_next(qels_array_iterator *iterator);
QELS_NODISCARD QELS_API qels_result qels_array_iterator_get(qels_array_iterator *iterator,
                                                            qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_array_iterator_free(qels_array_iterator **iterator);

/* ---- objects ----------------------------------------------------------------------------- */

QELS_NODISCARD QELS_API qels_result qels_prmtv_object(qels_library *lib, qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_with_length(qels_library *lib,
                                                                  uint32_t length,
                                                                  qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_with_length_and_type(
    qels_library *lib, qels_prmtv_type item_type, uint32_t length, qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_object(const qels_prmtv *value, qels_bool *out);

QELS_NODISCARD QELS_API qels_result qels_prmtv_object_get_length(const qels_prmtv *object,
                                                                 uint32_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_get(const qels_prmtv *object,
                                                          uint32_t key_length, const char *key,
                                                          qels_prmtv **out);
/** Stores the value under the key; an older value under the key is released. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_set(qels_prmtv *object, uint32_t key_length,
                                                          const char *key, qels_prmtv *value);
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_delete(qels_prmtv *object,
                                                             uint32_t key_length, const char *key);

/* get, set and delete with a NUL-terminated key, which stands for its bytes before the
 * terminator; they refuse what the three above refuse, and a null key. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_getz(const qels_prmtv *object,
                                                           const char *key, qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_setz(qels_prmtv *object, const char *key,
                                                           qels_prmtv *value);
QELS_NODISCARD QELS_API qels_result qels_prmtv_object_deletez(qels_prmtv *object, const char *key);

QELS_NODISCARD QELS_API qels_result qels_prmtv_object_iterate(const qels_prmtv *object,
                                                              qels_object_iterator **out);
QELS_NODISCARD QELS_API qels_result qels_object_iterator_next(qels_object_iterator *iterator);
QELS_NODISCARD QELS_API qels_result
qels_object_iterator_get_key_length(qels_object_iterator *iterator, uint32_t *out);
/** Writes exactly key-length bytes and no terminator. */
QELS_NODISCARD QELS_API qels_result qels_object_iterator_copy_key(qels_object_iterator *iterator,
                                                                  char *destination);
QELS_NODISCARD QELS_API qels_result qels_object_iterator_get_value(qels_object_iterator *iterator,
                                                                   qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_object_iterator_free(qels_object_iterator **iterator);

QELS_EXTERN_C_END

#endif
