// The dictionary tables over lexmap. Every dictionary and iterator operation is one lexmap call
// with the map or iterator handle in place of the record; lexmap's 0 becomes QELS_OK and any
// other result QELS_ERROR. The plug-in never releases values itself: the map does, through
// the value-free callback it was created with.
//
// In a plain context the plug-in's records are blocks of alloc_f, called directly as always, and
// the maps use the process's allocator. In an arena context the builders, the dictionaries and
// every block of their maps are records of the arena (qels_library_alloc_record), so that
// qels_library_free, which hands back the arena's blocks without visiting anything, leaves
// nothing of a dictionary behind. Iterators stay with alloc_f and the process's allocator in
// both, since readers may be on several threads. Which kind a context is gets asked once per
// builder and travels in the plug-in's records: objects are made one builder each, and a call
// into the library for every record would cost small objects a few per cent.

#include "qelsc/glue_dict_lexmap.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "lexmap/lexmap.h"
#include "qelsc/library.h"

// The callback types must agree, since the builder's callback is handed on to lexmap as is.
static_assert(sizeof(qels_glue_value_free) == sizeof(lexmap_value_free));

namespace {

qels_result translate(lexmap_result result) { return result == LEXMAP_OK ? QELS_OK : QELS_ERROR; }

// Memory that cannot be had ends the process with a clear line, as in the library itself,
// rather than a crash at some random later point.
[[noreturn]] void out_of_memory() {
  std::fputs("qelsc-glue-dict-lexmap: out of memory\n", stderr);
  std::abort();
}

// The builder's userdata and the dictionary record: the documented record first, so that the
// userdata is the state and the dictionary the table that the header describes.
struct builder_record {
  qels_glue_dict_lexmap_builder_state state;
  bool arena;
};

struct dict_record {
  qels_glue_dict dict;
  bool arena;
};

// A record of the context, whose alloc_f must return usable memory, as everywhere in the
// library.
void *take(qels_library *lib, bool arena, std::size_t size) {
  void *block = nullptr;
  if (arena) {
    // The arena itself ends the process when memory runs out; a refusal leaves the block null.
    if (qels_library_alloc_record(lib, size, &block) != QELS_OK) block = nullptr;
  } else {
    block = lib->alloc_f(size);
  }
  if (block == nullptr) out_of_memory();
  return block;
}

template <typename T>
T *alloc_record(qels_library *lib, bool arena) {
  return ::new (take(lib, arena, sizeof(T))) T{};
}

void free_record(qels_library *lib, bool arena, void *record) {
  if (arena) {
    // The record is one this plug-in took from the same context, so nothing refuses it.
    static_cast<void>(qels_library_free_record(lib, &record));
  } else {
    lib->free_f(record);
  }
}

// A map's memory in an arena context. The arena never returns null, so lexmap never refuses for
// want of memory there.
void *arena_map_alloc(void *lib, std::size_t size) {
  return take(static_cast<qels_library *>(lib), true, size);
}

void arena_map_free(void *lib, void *block) {
  free_record(static_cast<qels_library *>(lib), true, block);
}

lexmap_result new_map(qels_library *lib, bool arena, qels_glue_value_free value_free,
                      lexmap **out) {
  if (!arena) return lexmap_new(value_free, out);
  const lexmap_allocator memory{arena_map_alloc, arena_map_free, lib};
  return lexmap_new_with_allocator(&memory, value_free, out);
}

lexmap *map_of(const qels_glue_dict *dict) { return static_cast<lexmap *>(dict->userdata); }

lexmap_iterator *walker_of(const qels_glue_dict_iterator *iterator) {
  return static_cast<lexmap_iterator *>(iterator->userdata);
}

builder_record *record_of(const qels_glue_dict_builder *builder) {
  return static_cast<builder_record *>(builder->userdata);
}

bool arena_of(const qels_glue_dict *dict) {
  return reinterpret_cast<const dict_record *>(dict)->arena;
}

}  // namespace

// ---- builder --------------------------------------------------------------------------------

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  qels_bool arena = QELS_FALSE;
  if (lib == nullptr || out == nullptr || qels_library_is_arena(lib, &arena) != QELS_OK)
    return QELS_ERROR;
  const bool in_arena = arena == QELS_TRUE;
  auto *builder = alloc_record<qels_glue_dict_builder>(lib, in_arena);
  builder->lib = lib;
  auto *record = alloc_record<builder_record>(lib, in_arena);
  record->arena = in_arena;
  builder->userdata = &record->state;
  builder->free = qels_glue_dict_lexmap_builder_free;
  builder->set_value_free = qels_glue_dict_lexmap_builder_set_value_free;
  builder->set_length = qels_glue_dict_lexmap_builder_set_length;
  builder->set_item_size = qels_glue_dict_lexmap_builder_set_item_size;
  builder->build = qels_glue_dict_lexmap_builder_build;
  *out = builder;
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_free(qels_glue_dict_builder **builder) {
  qels_library *lib = (*builder)->lib;
  const bool arena = record_of(*builder)->arena;
  free_record(lib, arena, record_of(*builder));
  free_record(lib, arena, *builder);
  *builder = nullptr;
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_builder_set_value_free(
    qels_glue_dict_builder *builder, qels_glue_value_free value_free) {
  record_of(builder)->state.value_free = value_free;
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_set_length(qels_glue_dict_builder *, uint32_t) {
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_set_item_size(qels_glue_dict_builder *, uint32_t) {
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_build(qels_glue_dict_builder *builder, qels_glue_dict **out) {
  // The library's value constructors and iterators do not look at what build and iterate
  // return, so a refusal here would leave them holding no container at all. A map or iterator
  // that lexmap cannot allocate therefore ends the process like a record that alloc_f cannot;
  // lexmap refuses these two calls only for want of memory.
  const builder_record *settings = record_of(builder);
  auto *record = alloc_record<dict_record>(builder->lib, settings->arena);
  record->arena = settings->arena;
  lexmap *map = nullptr;
  if (new_map(builder->lib, settings->arena, settings->state.value_free, &map) != LEXMAP_OK)
    out_of_memory();
  qels_glue_dict *dict = &record->dict;
  dict->lib = builder->lib;
  dict->userdata = map;
  dict->free = qels_glue_dict_lexmap_free;
  dict->get_length = qels_glue_dict_lexmap_get_length;
  dict->get = qels_glue_dict_lexmap_get;
  dict->set = qels_glue_dict_lexmap_set;
  dict->delete_ = qels_glue_dict_lexmap_delete;
  dict->iterate = qels_glue_dict_lexmap_iterate;
  *out = dict;
  return QELS_OK;
}

// ---- dictionary -----------------------------------------------------------------------------

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_free(qels_glue_dict **dict) {
  lexmap *map = map_of(*dict);
  lexmap_free(&map);
  free_record((*dict)->lib, arena_of(*dict), *dict);
  *dict = nullptr;
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_get_length(qels_glue_dict *dict, uint32_t *out) {
  return translate(lexmap_get_length(map_of(dict), out));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_get(qels_glue_dict *dict,
                                                                           uint32_t key_length,
                                                                           const char *key,
                                                                           void **out) {
  return translate(lexmap_get(map_of(dict), key_length, key, out));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_set(qels_glue_dict *dict,
                                                                           uint32_t key_length,
                                                                           const char *key,
                                                                           void *value) {
  return translate(lexmap_set(map_of(dict), key_length, key, value));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_delete(qels_glue_dict *dict,
                                                                              uint32_t key_length,
                                                                              const char *key) {
  return translate(lexmap_delete(map_of(dict), key_length, key));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterate(qels_glue_dict *dict, qels_glue_dict_iterator **out) {
  lexmap_iterator *walker = nullptr;
  if (lexmap_iterate(map_of(dict), &walker) != LEXMAP_OK) out_of_memory();  // see build
  // Never an arena record: iterators are readers', and several threads may read an object at
  // once (qelsc.h), which alloc_f allows and the arena does not. lexmap's iterators come from
  // the process's allocator likewise.
  auto *iterator = alloc_record<qels_glue_dict_iterator>(dict->lib, false);
  iterator->owner = dict;
  iterator->userdata = walker;
  iterator->free = qels_glue_dict_lexmap_iterator_free;
  iterator->next = qels_glue_dict_lexmap_iterator_next;
  iterator->get_key_length = qels_glue_dict_lexmap_iterator_get_key_length;
  iterator->copy_key = qels_glue_dict_lexmap_iterator_copy_key;
  iterator->get_value = qels_glue_dict_lexmap_iterator_get_value;
  *out = iterator;
  return QELS_OK;
}

// ---- iterator -------------------------------------------------------------------------------

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_free(qels_glue_dict_iterator **iterator) {
  lexmap_iterator *walker = walker_of(*iterator);
  lexmap_iterator_free(&walker);
  free_record((*iterator)->owner->lib, false, *iterator);
  *iterator = nullptr;
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_next(qels_glue_dict_iterator *iterator) {
  return translate(lexmap_iterator_next(walker_of(iterator)));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_get_key_length(qels_glue_dict_iterator *iterator, uint32_t *out) {
  return translate(lexmap_iterator_get_key_length(walker_of(iterator), out));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_copy_key(qels_glue_dict_iterator *iterator, char *destination) {
  return translate(lexmap_iterator_copy_key(walker_of(iterator), destination));
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_iterator_get_value(qels_glue_dict_iterator *iterator, void **out) {
  return translate(lexmap_iterator_get_value(walker_of(iterator), out));
}
