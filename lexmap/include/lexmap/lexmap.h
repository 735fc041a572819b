#ifndef LEXMAP_LEXMAP_H
#define LEXMAP_LEXMAP_H

/* lexmap: a map from byte-string keys to opaque values, kept in a path-compressed prefix tree.
 *
 * Keys are (length, bytes) pairs: any byte value is allowed, zero included, and the length may
 * be zero (a key with length 0 may come with a null pointer). Two keys are the same exactly when
 * their lengths and all their bytes are equal. Finding, setting and deleting a key costs time in
 * proportion to its length, whatever the number of keys held.
 *
 * Ownership. The map keeps its own copy of every key; the caller's key buffer is never kept. It
 * owns every value stored in it and releases a value through the value-release function given to
 * lexmap_new when the value is replaced, deleted, or still held when the map is freed. Getters
 * lend: the value handed out stays the map's. A map made without a value-release function never
 * releases values; they stay the caller's business.
 *
 * Order. Iteration visits the keys in ascending order of their bytes taken as unsigned values,
 * the first differing byte deciding, and a key that is a prefix of another before it: the keys
 * "b", "ab", "a" and "abc" are visited as "a", "ab", "abc", "b", and the empty key comes first.
 *
 * Results. Every function returns a lexmap_result: LEXMAP_OK (0) on success, a non-zero code
 * otherwise. A refused call changes nothing and leaves its out-parameters untouched. Null
 * handles, null out-parameters and a null key pointer with a non-zero length are refused with
 * LEXMAP_INVALID_ARGUMENT before anything else is looked at.
 *
 * Memory comes from the process's standard allocator, or, for a map made with
 * lexmap_new_with_allocator, from the caller's allocator alone: the map record, its nodes, its
 * key copies and its child indexes, with nothing else held anywhere. Iterators always come from
 * the standard allocator: they are readers', and readers may be on several threads at once
 * (see Threads), which a caller's allocator, such as an arena, need not allow. Should an
 * allocator fail, the call reports LEXMAP_NO_MEMORY and the map stays as it was; deleting never
 * needs new memory and never fails for a key that is present.
 *
 * Iterators. An iterator stands before the first key when it is made. lexmap_iterator_next moves
 * it to the next key; after it has reported LEXMAP_END the iterator stands before the first key
 * again, so a further call starts a new walk. Keys may be set or deleted while an iterator lives,
 * except the key it stands on, which must not be deleted; each step then goes on from its key in
 * the map as it is at that moment. An iterator must be freed before its map.
 *
 * Threads: none are used and nothing is locked. Reading a map (lexmap_get_length, lexmap_get,
 * lexmap_iterate and the operations of iterators, each iterator on one thread) changes nothing
 * in it and may run on any number of threads at once while no thread sets, deletes or frees;
 * everything else is for one thread at a time. Different maps share nothing. */

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(LEXMAP_BUILDING)
#define LEXMAP_API __declspec(dllexport)
#else
#define LEXMAP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define LEXMAP_API __attribute__((visibility("default")))
#else
#define LEXMAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  LEXMAP_OK = 0,
  /** The key is absent, or the iterator does not stand on a key. */
  LEXMAP_NOT_FOUND = 1,
  /** The iterator has passed the last key. */
  LEXMAP_END = 2,
  /** A null handle or out-parameter, a null key with a non-zero length, or a target that
   * already holds a handle. */
  LEXMAP_INVALID_ARGUMENT = 3,
  /** The allocator (the standard one or the map's own) returned no memory. */
  LEXMAP_NO_MEMORY = 4,
  /** The map already holds UINT32_MAX keys and cannot count another. */
  LEXMAP_FULL = 5
} lexmap_result;

typedef struct lexmap lexmap;
typedef struct lexmap_iterator lexmap_iterator;

/** Releases one value that the map owns. */
typedef void (*lexmap_value_free)(void *value);

/** A caller's memory for a map. alloc returns a block of at least `size` bytes (never asked for
 * zero), aligned for a pointer and a 64-bit integer, or null when it has none; free takes back
 * one block that alloc returned (never null). Both get `context` as it is, and are called only
 * by the calls that change the map (new, set, delete, free), never by its readers. lexmap
 * resizes a block by taking a new one, copying and releasing the old. Since the map holds
 * nothing the allocator did not hand out, an allocator that releases its memory all at once (an
 * arena) may drop a map with it, without lexmap_free, once the map's iterators are freed; its
 * values are then not released. */
typedef struct lexmap_allocator {
  void *(*alloc)(void *context, size_t size);
  void (*free)(void *context, void *block);
  void *context;
} lexmap_allocator;

/** Stores a new, empty map in *out, which must hold null. value_free may be null. Release the
 * map with lexmap_free. */
LEXMAP_API lexmap_result lexmap_new(lexmap_value_free value_free, lexmap **out);

/** Like lexmap_new, with every block of the map from the allocator, which is copied: the record
 * need not outlive the call, but the functions and their context must outlive the map. A null
 * allocator or a null function in it is refused. */
LEXMAP_API lexmap_result lexmap_new_with_allocator(const lexmap_allocator *allocator,
                                                   lexmap_value_free value_free, lexmap **out);

/** Releases the map, its key copies and, through the value-release function, every value it
 * still holds (in iteration order); sets *map to null. */
LEXMAP_API lexmap_result lexmap_free(lexmap **map);

/** Writes the number of keys held. */
LEXMAP_API lexmap_result lexmap_get_length(const lexmap *map, uint32_t *out);

/** Writes the value stored under the key; LEXMAP_NOT_FOUND when the key is absent. */
LEXMAP_API lexmap_result lexmap_get(const lexmap *map, uint32_t key_length, const void *key,
                                    void **out);

/** Stores the value under the key. For a key already present the old value is released
 * through the value-release function (even when it is the very value given) and replaced.
 * On failure the value stays the caller's. */
LEXMAP_API lexmap_result lexmap_set(lexmap *map, uint32_t key_length, const void *key, void *value);

/** Removes the key and releases its value; LEXMAP_NOT_FOUND when the key is absent. */
LEXMAP_API lexmap_result lexmap_delete(lexmap *map, uint32_t key_length, const void *key);

/** Stores in *out, which must hold null, a new iterator standing before the first key, its
 * record from the standard allocator whatever the map's memory. Release it with
 * lexmap_iterator_free. */
LEXMAP_API lexmap_result lexmap_iterate(lexmap *map, lexmap_iterator **out);

/** Releases the iterator (never the map or its values); sets *iterator to null. */
LEXMAP_API lexmap_result lexmap_iterator_free(lexmap_iterator **iterator);

/** Moves to the next key (the first one on the first call): LEXMAP_OK when the iterator now
 * stands on a key, LEXMAP_END when no key is left. */
LEXMAP_API lexmap_result lexmap_iterator_next(lexmap_iterator *iterator);

/* The three readers report LEXMAP_NOT_FOUND when the iterator stands on no key: before the
 * first step and after the end. */

/** Writes the length of the current key. */
LEXMAP_API lexmap_result lexmap_iterator_get_key_length(const lexmap_iterator *iterator,
                                                        uint32_t *out);

/** Copies exactly the current key's bytes into destination, which must hold at least the key
 * length; writes no terminator. destination may be null for an empty key. */
LEXMAP_API lexmap_result lexmap_iterator_copy_key(const lexmap_iterator *iterator,
                                                  void *destination);

/** Writes the current value, which stays the map's. */
LEXMAP_API lexmap_result lexmap_iterator_get_value(const lexmap_iterator *iterator, void **out);

#ifdef __cplusplus
}
#endif

#endif
