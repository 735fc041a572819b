#ifndef QELSC_GLUE_DICT_LIST_H
#define QELSC_GLUE_DICT_LIST_H

/* The default list dictionary: members in a circular doubly linked list with one sentinel
 * item, kept in ascending key order, behind the dictionary operation tables of glue.h.
 *
 * qels_glue_dict_list_builder_new is the dictionary-builder constructor a default library
 * context holds; the other functions are the entries it puts into the builder, dictionary
 * and iterator tables, exported so that other code can build on them. Like every glue
 * operation they check none of their arguments. Everything, including the tables, the
 * records below and the key copies, comes from the alloc_f of the library handed to the
 * builder constructor and goes back through its free_f.
 *
 * Keys are byte strings of any content (zero bytes included). They are ordered byte by byte
 * as unsigned values, the first difference deciding; a key that is a prefix of a longer key
 * comes first. Two keys are the same key only when they have the same length and the same
 * bytes. So b, ab, a, abc iterate as a, ab, abc, b, and the empty key comes first.
 *
 * Ownership: set copies the key and takes the value; a value is released through the
 * value-free callback copied from the builder at build time when it is replaced, deleted or
 * when the dictionary is freed (never called when none was set). Setting a key to the very
 * value it already holds releases that value: do not. get and the iterator lend. get and
 * delete refuse an absent key, the iterator's readers refuse while it stands on no member;
 * refusals change nothing. An iterator must be freed before its dictionary and not be used
 * once its current member is deleted; adding members and replacing values do not disturb
 * it. After next has reported the end, a further next starts again at the first member.
 *
 * Cost: a set whose key is above every key held (keys arriving in order) compares with the
 * last member only. Otherwise a small dictionary walks its ring, and one of 32 members or
 * more finds the member or the insertion point through an index kept beside the ring (built
 * by the first such search, some 16 to 24 bytes per member, dropped again when the dictionary
 * shrinks below 16): get, set and delete then take a number of comparisons that grows with
 * the logarithm of the length.
 *
 * Threads: get_length, get, iterate and the iterator's operations (each iterator on one
 * thread) may run on any number of threads at once while no thread sets, deletes or frees.
 * The search that builds the index builds it apart and publishes it at once, whole; threads
 * that meet a dictionary without its index at the same time may each build one, and all but
 * the first are freed. In an arena context the index comes from the arena, and its builds take
 * a lock that all readers of the context share, so that they build one after another and only
 * once. An iterator's records come from alloc_f itself, in an arena context too. */

#include "qelsc/common.h"
#include "qelsc/glue.h"

QELS_EXTERN_C_BEGIN

/** The builder's userdata. */
typedef struct qels_glue_dict_list_builder_state {
  qels_glue_value_free value_free; /* null until set */
} qels_glue_dict_list_builder_state;

typedef struct qels_glue_dict_list_item qels_glue_dict_list_item;

/** One member, or the sentinel (key_length 0, no key, no value). */
struct qels_glue_dict_list_item {
  uint32_t key_length;
  char *key; /* the dictionary's own copy, exactly key_length bytes, no terminating zero;
              * null when key_length is 0 */
  void *value;
  qels_glue_dict_list_item *previous;
  qels_glue_dict_list_item *next;
};

/** The dictionary's userdata; the sentinel's next is the first member, its previous the
 * last, and it points to itself while the dictionary is empty. */
typedef struct qels_glue_dict_list {
  uint32_t length; /* members, the sentinel not counted */
  qels_glue_value_free value_free;
  qels_glue_dict_list_item *sentinel;
} qels_glue_dict_list;

/** The iterator's userdata; current is the sentinel while it stands on no member. */
typedef struct qels_glue_dict_list_iterator_state {
  qels_glue_dict_list *dict;
  qels_glue_dict_list_item *current;
} qels_glue_dict_list_iterator_state;

/** Creates a builder for `lib` with no value-free callback. */
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_builder_new(qels_library *lib,
                                                                    qels_glue_dict_builder **out);
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_builder_free(qels_glue_dict_builder **builder);
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_builder_set_value_free(
    qels_glue_dict_builder *builder, qels_glue_value_free value_free);
/** Ignored. */
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_builder_set_length(qels_glue_dict_builder *builder, uint32_t length);
/** Ignored. */
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_builder_set_item_size(qels_glue_dict_builder *builder, uint32_t item_size);
/** Builds an empty dictionary; the builder stays unchanged and may build again. */
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_builder_build(qels_glue_dict_builder *builder, qels_glue_dict **out);

/** Releases the members first to last (key copy, then value), then the dictionary. */
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_free(qels_glue_dict **dict);
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_get_length(qels_glue_dict *dict,
                                                                   uint32_t *out);
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_get(qels_glue_dict *dict,
                                                            uint32_t key_length, const char *key,
                                                            void **out);
/** Inserts a member or replaces the value of an existing one; never fails. */
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_set(qels_glue_dict *dict,
                                                            uint32_t key_length, const char *key,
                                                            void *value);
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_delete(qels_glue_dict *dict,
                                                               uint32_t key_length,
                                                               const char *key);
QELS_NODISCARD QELS_API qels_result qels_glue_dict_list_iterate(qels_glue_dict *dict,
                                                                qels_glue_dict_iterator **out);

QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_iterator_free(qels_glue_dict_iterator **iterator);
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_iterator_next(qels_glue_dict_iterator *iterator);
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_iterator_get_key_length(qels_glue_dict_iterator *iterator, uint32_t *out);
/** Copies exactly key-length bytes; writes no terminating zero. */
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_iterator_copy_key(qels_glue_dict_iterator *iterator, char *destination);
QELS_NODISCARD QELS_API qels_result
qels_glue_dict_list_iterator_get_value(qels_glue_dict_iterator *iterator, void **out);

QELS_EXTERN_C_END

#endif
