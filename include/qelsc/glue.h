#ifndef QELSC_GLUE_H
#define QELSC_GLUE_H

/* Container glue: the operation tables through which array and object values keep their
 * items, so that a program can bring its own containers.
 *
 * Each table starts with two data fields (`lib` and `userdata` for builders and containers,
 * `owner` and `userdata` for iterators) followed by its operations. Every operation takes the
 * table as its first argument, except `free`, which takes the address of the caller's pointer
 * and sets it to null. Items are opaque pointers; dictionary keys are byte strings given as
 * (length, bytes), never NUL-terminated, and may hold any byte.
 *
 * The operations check none of their arguments: callers pass valid tables, out-parameters and
 * non-null items. Get operations lend; add and set hand the item to the container, which
 * releases it through the value-free callback when it is deleted, replaced or when the
 * container is freed. A container must be given a value-free callback before it holds items.
 *
 * Making a container: call the builder constructor, set_value_free, optionally set_length and
 * set_item_size (hints), build (as often as needed), then free the builder.
 *
 * Threads: the library reads a container of an array or object value that several threads
 * may read at once (qelsc.h) through get_length, get, get_first, get_last, get_at and iterate,
 * and the iterators' operations, each iterator on one thread; it calls nothing else on such a
 * container. A container that is to be shared so must allow those calls on several threads
 * at once while nothing changes it, as the default containers do. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

/** Releases one item that a container owns. */
typedef void (*qels_glue_value_free)(void *item);

struct qels_glue_array_builder {
  qels_library *lib;
  void *userdata;
  qels_result (*free)(qels_glue_array_builder **builder);
  qels_result (*set_value_free)(qels_glue_array_builder *builder, qels_glue_value_free value_free);
  qels_result (*set_length)(qels_glue_array_builder *builder, uint32_t length);
  qels_result (*set_item_size)(qels_glue_array_builder *builder, uint32_t item_size);
  qels_result (*build)(qels_glue_array_builder *builder, qels_glue_array **out);
};

struct qels_glue_array {
  qels_library *lib;
  void *userdata;
  qels_result (*free)(qels_glue_array **array);
  qels_result (*get_length)(qels_glue_array *array, uint32_t *out);
  qels_result (*get_first)(qels_glue_array *array, void **out);
  qels_result (*get_last)(qels_glue_array *array, void **out);
  qels_result (*get_at)(qels_glue_array *array, uint32_t index, void **out);
  qels_result (*add_first)(qels_glue_array *array, void *item);
  qels_result (*add_last)(qels_glue_array *array, void *item);
  qels_result (*add_at)(qels_glue_array *array, uint32_t index, void *item);
  qels_result (*delete_first)(qels_glue_array *array);
  qels_result (*delete_last)(qels_glue_array *array);
  qels_result (*delete_at)(qels_glue_array *array, uint32_t index);
  qels_result (*iterate)(qels_glue_array *array, qels_glue_array_iterator **out);
};

struct qels_glue_array_iterator {
  qels_glue_array *owner;
  void *userdata;
  qels_result (*free)(qels_glue_array_iterator **iterator);
  qels_result (*next)(qels_glue_array_iterator *iterator);
  qels_result (*get)(qels_glue_array_iterator *iterator, void **out);
};

struct qels_glue_dict_builder {
  qels_library *lib;
  void *userdata;
  qels_result (*free)(qels_glue_dict_builder **builder);
  qels_result (*set_value_free)(qels_glue_dict_builder *builder, qels_glue_value_free value_free);
  qels_result (*set_length)(qels_glue_dict_builder *builder, uint32_t length);
  qels_result (*set_item_size)(qels_glue_dict_builder *builder, uint32_t item_size);
  qels_result (*build)(qels_glue_dict_builder *builder, qels_glue_dict **out);
};

/* The dictionary's delete operation is the field `delete` in C. C++ cannot use the keyword as a
 * name and calls the same field `delete_`; the layout is the same in both languages. */
#ifdef __cplusplus
#define QELS_GLUE_DICT_DELETE delete_
#else
#define QELS_GLUE_DICT_DELETE delete
#endif

struct qels_glue_dict {
  qels_library *lib;
  void *userdata;
  qels_result (*free)(qels_glue_dict **dict);
  qels_result (*get_length)(qels_glue_dict *dict, uint32_t *out);
  qels_result (*get)(qels_glue_dict *dict, uint32_t key_length, const char *key, void **out);
  qels_result (*set)(qels_glue_dict *dict, uint32_t key_length, const char *key, void *value);
  qels_result (*QELS_GLUE_DICT_DELETE)(qels_glue_dict *dict, uint32_t key_length, const char *key);
  qels_result (*iterate)(qels_glue_dict *dict, qels_glue_dict_iterator **out);
};

struct qels_glue_dict_iterator {
  qels_glue_dict *owner;
  void *userdata;
  qels_result (*free)(qels_glue_dict_iterator **iterator);
  qels_result (*next)(qels_glue_dict_iterator *iterator);
  qels_result (*get_key_length)(qels_glue_dict_iterator *iterator, uint32_t *out);
  qels_result (*copy_key)(qels_glue_dict_iterator *iterator, char *destination);
  qels_result (*get_value)(qels_glue_dict_iterator *iterator, void **out);
};

QELS_EXTERN_C_END

#endif
