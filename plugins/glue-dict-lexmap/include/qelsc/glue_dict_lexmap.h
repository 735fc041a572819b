#ifndef QELSC_GLUE_DICT_LEXMAP_H
#define QELSC_GLUE_DICT_LEXMAP_H

/* The prefix-tree dictionary plug-in: the dictionary operation tables of glue.h backed by a
 * lexmap map, for object values with many members.
 *
 * Install it by handing qels_glue_dict_lexmap_builder_new to
 * qels_library_builder_set_glue_dict_builder before qels_library_builder_build; every object
 * value made with that library context then keeps its members in a lexmap map. Members are
 * visited in the same order as by the default list dictionary: ascending byte order, bytes
 * taken as unsigned, a key that is a prefix of another first, the empty key first of all. So a
 * context with the plug-in writes and prints exactly the bytes of a default one, and
 * finding, setting and deleting a member costs time in proportion to its key's length rather
 * than to the number of members.
 *
 * Each function below is also an entry of the builder, dictionary or iterator table, and like
 * every glue operation checks none of its arguments. The builder, dictionary and iterator
 * records come from the alloc_f of the library handed to the builder constructor and go back
 * through its free_f; the map itself, its key copies and its iterators are lexmap's own and
 * use the process's standard allocator. The dictionary's userdata is the lexmap map, the
 * iterator's the lexmap iterator.
 *
 * Ownership: set copies the key and takes the value; a value is released through the
 * value-free callback that the builder held when the dictionary was built, when the value is
 * replaced, deleted or when the dictionary is freed (never when none was set). Setting a key
 * to the very value it already holds releases that value: do not. get and the iterator lend.
 * get and delete refuse an absent key; the iterator's readers refuse while it stands on no
 * member; set and the constructors of dictionaries and iterators refuse only when memory runs
 * out, in which case the value stays the caller's and the out-parameter is not touched.
 * Refusals change nothing. An iterator must be freed before its dictionary and must not be
 * used once its current member is deleted; other members may be set and deleted meanwhile.
 * After next has reported the end, a further next starts again at the first member. */

#include "qelsc/common.h"
#include "qelsc/glue.h"

#if defined(_WIN32)
#if defined(QELSC_GLUE_DICT_LEXMAP_BUILDING)
#define QELS_GLUE_DICT_LEXMAP_API __declspec(dllexport)
#else
#define QELS_GLUE_DICT_LEXMAP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QELS_GLUE_DICT_LEXMAP_API __attribute__((visibility("default")))
#else
#define QELS_GLUE_DICT_LEXMAP_API
#endif

QELS_EXTERN_C_BEGIN

/** The builder's userdata. */
typedef struct qels_glue_dict_lexmap_builder_state {
  qels_glue_value_free value_free; /* null until set */
} qels_glue_dict_lexmap_builder_state;

/** Creates a builder for `lib` with no value-free callback. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_new(qels_library *lib, qels_glue_dict_builder **out);
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_free(qels_glue_dict_builder **builder);
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_builder_set_value_free(
    qels_glue_dict_builder *builder, qels_glue_value_free value_free);
/** Ignored. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_set_length(qels_glue_dict_builder *builder, uint32_t length);
/** Ignored. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_set_item_size(qels_glue_dict_builder *builder, uint32_t item_size);
/** Builds an empty dictionary over a new map; the builder stays unchanged and may build
 * again. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_build(qels_glue_dict_builder *builder, qels_glue_dict **out);

/** Releases the map (its key copies, and its values in iteration order), then the
 * dictionary. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_free(qels_glue_dict **dict);
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_get_length(qels_glue_dict *dict,
                                                                       uint32_t *out);
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_get(qels_glue_dict *dict,
                                                                uint32_t key_length,
                                                                const char *key, void **out);
/** Inserts a member or replaces the value of an existing one. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_set(qels_glue_dict *dict,
                                                                uint32_t key_length,
                                                                const char *key, void *value);
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_delete(qels_glue_dict *dict,
                                                                   uint32_t key_length,
                                                                   const char *key);
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_iterate(qels_glue_dict *dict,
                                                                    qels_glue_dict_iterator **out);

QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_free(qels_glue_dict_iterator **iterator);
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_next(qels_glue_dict_iterator *iterator);
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_get_key_length(qels_glue_dict_iterator *iterator, uint32_t *out);
/** Copies exactly key-length bytes; writes no terminating zero. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_copy_key(qels_glue_dict_iterator *iterator, char *destination);
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_get_value(qels_glue_dict_iterator *iterator, void **out);

QELS_EXTERN_C_END

#endif
