// The dictionary tables over lexmap. Every dictionary and iterator operation is one lexmap call
// with the map or iterator handle in place of the record; lexmap's 0 becomes QELS_OK and any
// other result QELS_ERROR. The plug-in never releases values itself: the map does, through
// the value-free callback it was created with.

#include "qelsc/glue_dict_lexmap.h"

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

// The plug-in's own records come from the library context, whose alloc_f must return usable
// memory, as everywhere in the library.
template <typename T>
T *alloc_record(const qels_library *lib) {
  void *block = lib->alloc_f(sizeof(T));
  if (block == nullptr) out_of_memory();
  return ::new (block) T{};
}

void free_record(const qels_library *lib, void *record) { lib->free_f(record); }

lexmap *map_of(const qels_glue_dict *dict) { return static_cast<lexmap *>(dict->userdata); }

lexmap_iterator *walker_of(const qels_glue_dict_iterator *iterator) {
  return static_cast<lexmap_iterator *>(iterator->userdata);
}

qels_glue_dict_lexmap_builder_state *state_of(const qels_glue_dict_builder *builder) {
  return static_cast<qels_glue_dict_lexmap_builder_state *>(builder->userdata);
}

}  // namespace

// ---- builder --------------------------------------------------------------------------------

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result
qels_glue_dict_lexmap_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  auto *builder = alloc_record<qels_glue_dict_builder>(lib);
  builder->lib = lib;
  builder->userdata = alloc_record<qels_glue_dict_lexmap_builder_state>(lib);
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
  const qels_library *lib = (*builder)->lib;
  free_record(lib, (*builder)->userdata);
  free_record(lib, *builder);
  *builder = nullptr;
  return QELS_OK;
}

extern "C" QELS_GLUE_DICT_LEXMAP_API qels_result qels_glue_dict_lexmap_builder_set_value_free(
    qels_glue_dict_builder *builder, qels_glue_value_free value_free) {
  state_of(builder)->value_free = value_free;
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
  auto *dict = alloc_record<qels_glue_dict>(builder->lib);
  lexmap *map = nullptr;
  if (lexmap_new(state_of(builder)->value_free, &map) != LEXMAP_OK) out_of_memory();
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
  free_record((*dict)->lib, *dict);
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
  auto *iterator = alloc_record<qels_glue_dict_iterator>(dict->lib);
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
  free_record((*iterator)->owner->lib, *iterator);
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
