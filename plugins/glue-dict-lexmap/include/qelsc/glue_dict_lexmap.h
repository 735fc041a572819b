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
 * every glue operation checks none of its arguments. The dictionary's userdata is the lexmap
 * map, the iterator's the lexmap iterator.
 *
 * Memory. In a plain context the builder, dictionary and iterator records are blocks of the
 * alloc_f of the library handed to the builder constructor and go back through its free_f; the
 * map itself and its key copies are lexmap's own and use the process's standard allocator. In
 * an arena context (qels_library_builder_set_arena) the builder and dictionary records and
 * every block of the map are records of the context's arena (qels_library_alloc_record): so
 * qels_library_free releases the dictionaries of the values still live, maps included, with
 * the arena, and no value-free callback then runs. In both, iterators (the plug-in's record
 * from alloc_f, lexmap's from the standard allocator) are never arena records, since several
 * threads may read one object at once: free them before the context, like every iterator.
 *
 * Ownership: set copies the key and takes the value; a value is released through the
 * value-free callback that the builder held when the dictionary was built, when the value is
 * replaced, deleted or when the dictionary is freed (never when none was set). Setting a key
 * to the very value it already holds releases that value: do not. get and the iterator lend.
 * get and delete refuse an absent key; the iterator's readers refuse while it stands on no
 * member; set refuses only a new member that lexmap cannot get the memory for or cannot count
 * (the map holds UINT32_MAX members already), and the value then stays the caller's. Refusals
 * change nothing. Memory that cannot be had for a record, a map or an iterator ends the process
 * with the line "qelsc-glue-dict-lexmap: out of memory" on the standard error stream, as the
 * library does for its own records: the callers of build and iterate have no way to handle their
 * refusal. (In an arena context the arena itself ends the process, with the library's line,
 * when alloc_f has no block for it; set then never refuses for want of memory.)
 *
 * Threads: get_length, get, iterate and the iterator's operations (each iterator on one thread)
 * change nothing and may run on any number of threads at once while no thread sets, deletes or
 * frees, in either kind of context, provided alloc_f and free_f may be called so.
 *
 * An iterator must be freed before its dictionary and must not be used once its current
 * member is deleted; other members may be set and deleted meanwhile. After next has reported
 * the end, a further next starts again at the first member. */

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

/** Creates a builder for `lib` with no value-free callback and stores it in *out. This is
 * the constructor to hand to qels_library_builder_set_glue_dict_builder. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_new(qels_library *lib, qels_glue_dict_builder **out);
/** Frees the builder's state, then the builder; sets *builder to null. Dictionaries it built
 * are not affected. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_free(qels_glue_dict_builder **builder);
/** Stores the callback that dictionaries built from now on release their values with.
 * QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_builder_set_value_free(
    qels_glue_dict_builder *builder, qels_glue_value_free value_free);
/** Ignored: a map needs no room reserved. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_set_length(qels_glue_dict_builder *builder, uint32_t length);
/** Ignored: values are kept as pointers. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_set_item_size(qels_glue_dict_builder *builder, uint32_t item_size);
/** Builds an empty dictionary over a new map that releases values through the builder's
 * current value-free callback, and stores it in *out; the builder stays unchanged and may
 * build again. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_build(qels_glue_dict_builder *builder, qels_glue_dict **out);

/** Releases the map (its key copies, and its values in iteration order), then the
 * dictionary; sets *dict to null. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_free(qels_glue_dict **dict);
/** Writes the number of members. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_get_length(qels_glue_dict *dict,
                                                                       uint32_t *out);
/** Writes the value of the member whose key has exactly these key_length bytes (lent, still
 * the dictionary's); QELS_ERROR when there is none, *out untouched. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_get(qels_glue_dict *dict,
                                                                uint32_t key_length,
                                                                const char *key, void **out);
/** Inserts a member under a copy of the key, or replaces the value of an existing one and
 * releases the old value. Takes the value on QELS_OK; QELS_ERROR only when a new member
 * cannot be had (no memory, or UINT32_MAX members already), the value then still the
 * caller's. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_set(qels_glue_dict *dict,
                                                                uint32_t key_length,
                                                                const char *key, void *value);
/** Removes the member and releases its value; QELS_ERROR when there is none. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_delete(qels_glue_dict *dict,
                                                                   uint32_t key_length,
                                                                   const char *key);
/** Stores in *out a new iterator standing before the first member. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_iterate(qels_glue_dict *dict,
                                                                    qels_glue_dict_iterator **out);

/** Frees the iterator (never the dictionary or its members), its record through the library
 * of its owner; sets *iterator to null. QELS_OK. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_free(qels_glue_dict_iterator **iterator);
/** Moves to the next member (the first on the first call): QELS_OK when the iterator now
 * stands on one, QELS_ERROR when none is left. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_next(qels_glue_dict_iterator *iterator);
/** Writes the current member's key length; QELS_ERROR when on no member. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_get_key_length(qels_glue_dict_iterator *iterator, uint32_t *out);
/** Copies exactly the current key's bytes into destination, which holds at least the key
 * length; writes no terminating zero. QELS_ERROR when on no member. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_copy_key(qels_glue_dict_iterator *iterator, char *destination);
/** Writes the current member's value (lent, still the dictionary's); QELS_ERROR when on no
 * member. */
QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_get_value(qels_glue_dict_iterator *iterator, void **out);

QELS_EXTERN_C_END

#endif
