// Library context and builder. The context and builder records use the process's own
// malloc and free, never the functions they carry: a context must be creatable before any
// custom allocator is usable, and must not be released through the allocator it names.
// Both records carry more than their public fields (the arena setting, the arena itself), so
// only the library makes them.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/library.h"
#include "qelsc/version.h"

namespace {

using qels::internal::library_record;

constexpr std::uint64_t kVersion = QELSC_VERSION;
static_assert(QELSC_VERSION_MAJOR <= 0xFF && QELSC_VERSION_MINOR <= 0xFF &&
                  QELSC_VERSION_PATCH <= 0xFF,
              "each part of the version must fit in its byte of the packed number");

struct builder_record {
  qels_library_builder pub;
  bool arena;
};

builder_record *record_of(qels_library_builder *builder) noexcept {
  return reinterpret_cast<builder_record *>(builder);
}

template <typename T>
T *stdlib_new() noexcept {
  void *block = std::malloc(sizeof(T));
  if (block == nullptr) qels::internal::out_of_memory();
  return static_cast<T *>(block);
}

qels_library *new_default_library() noexcept {
  auto *record = stdlib_new<library_record>();
  qels_library *lib = &record->pub;
  // The process's own functions themselves, so that a context's blocks can be handed to
  // code that releases them with free().
  lib->alloc_f = std::malloc;
  lib->free_f = std::free;
  lib->glue_array_builder = qels_glue_array_array_builder_new;
  lib->glue_dict_builder = qels_glue_dict_list_builder_new;
  record->arena = nullptr;
  record->parsers = nullptr;
  return lib;
}

// Gives the context its arenas over its own alloc_f and free_f (see library_record). An arena
// takes its first block only when it hands out its first record.
void init_arenas(library_record *record) noexcept {
  qels::internal::init_arena(&record->arena_storage, record->pub.alloc_f, record->pub.free_f);
  qels::internal::init_arena(&record->glue_arena_storage, record->pub.alloc_f, record->pub.free_f);
  record->arena = &record->arena_storage;
}

// The parsers' record has the context's fields and arenas of its own (see library_record).
void add_arena(qels_library *lib) noexcept {
  auto *record = reinterpret_cast<library_record *>(lib);
  init_arenas(record);
  auto *parsers = stdlib_new<library_record>();
  parsers->pub = record->pub;
  parsers->parsers = nullptr;
  init_arenas(parsers);
  record->parsers = parsers;
}

void release_arenas(library_record *record) noexcept {
  qels::internal::release_arena(&record->arena_storage);
  qels::internal::release_arena(&record->glue_arena_storage);
}

template <typename Field>
qels_result set_field(qels_library_builder *builder, Field qels_library_builder::*field,
                      Field value) noexcept {
  if (builder == nullptr || value == nullptr) return QELS_ERROR;
  builder->*field = value;
  return QELS_OK;
}

}  // namespace

namespace qels::internal {

void out_of_memory() noexcept {
  std::fputs("qelsc: out of memory\n", stderr);
  std::abort();
}

}  // namespace qels::internal

extern "C" {

QELS_API qels_result qels_library_builder_new(qels_library_builder **out) {
  if (out == nullptr || *out != nullptr) return QELS_ERROR;
  auto *builder = stdlib_new<builder_record>();
  *builder = builder_record{{nullptr, nullptr, nullptr, nullptr}, false};
  *out = &builder->pub;
  return QELS_OK;
}

QELS_API qels_result qels_library_builder_free(qels_library_builder **builder) {
  if (builder == nullptr || *builder == nullptr) return QELS_ERROR;
  std::free(*builder);
  *builder = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_library_builder_set_alloc_f(qels_library_builder *builder,
                                                      qels_library_alloc_f alloc_f) {
  return set_field(builder, &qels_library_builder::alloc_f, alloc_f);
}

QELS_API qels_result qels_library_builder_set_free_f(qels_library_builder *builder,
                                                     qels_library_free_f free_f) {
  return set_field(builder, &qels_library_builder::free_f, free_f);
}

QELS_API qels_result qels_library_builder_set_glue_array_builder(
    qels_library_builder *builder, qels_glue_array_builder_new_f glue_array_builder) {
  return set_field(builder, &qels_library_builder::glue_array_builder, glue_array_builder);
}

QELS_API qels_result qels_library_builder_set_glue_dict_builder(
    qels_library_builder *builder, qels_glue_dict_builder_new_f glue_dict_builder) {
  return set_field(builder, &qels_library_builder::glue_dict_builder, glue_dict_builder);
}

QELS_API qels_result qels_library_builder_set_arena(qels_library_builder *builder,
                                                    qels_bool arena) {
  if (builder == nullptr) return QELS_ERROR;
  // Read as the integer it is: a C caller may store any number in the enumeration.
  std::uint32_t raw = 0;
  static_assert(sizeof raw == sizeof arena);
  std::memcpy(&raw, &arena, sizeof raw);
  if (raw != QELS_FALSE && raw != QELS_TRUE) return QELS_ERROR;
  record_of(builder)->arena = raw == QELS_TRUE;
  return QELS_OK;
}

QELS_API qels_result qels_library_builder_build(qels_library_builder *builder, qels_library **out) {
  if (builder == nullptr || out == nullptr || *out != nullptr) return QELS_ERROR;
  qels_library *lib = new_default_library();
  if (builder->alloc_f != nullptr) lib->alloc_f = builder->alloc_f;
  if (builder->free_f != nullptr) lib->free_f = builder->free_f;
  if (builder->glue_array_builder != nullptr) lib->glue_array_builder = builder->glue_array_builder;
  if (builder->glue_dict_builder != nullptr) lib->glue_dict_builder = builder->glue_dict_builder;
  if (record_of(builder)->arena) add_arena(lib);
  *out = lib;
  return QELS_OK;
}

QELS_API qels_result qels_library_new(qels_library **out) {
  // No refusal is defined here; a null out-parameter is still not dereferenced.
  if (out == nullptr) return QELS_ERROR;
  *out = new_default_library();
  return QELS_OK;
}

QELS_API qels_result qels_library_new_stdlib(qels_library **out) {
  if (out == nullptr || *out != nullptr) return QELS_ERROR;
  qels_library_builder *builder = nullptr;
  qels::internal::must(qels_library_builder_new(&builder));
  qels::internal::must(qels_library_builder_build(builder, out));
  qels::internal::must(qels_library_builder_free(&builder));
  return QELS_OK;
}

QELS_API qels_result qels_library_free(qels_library **lib) {
  if (lib == nullptr || *lib == nullptr) return QELS_ERROR;
  auto *record = reinterpret_cast<library_record *>(*lib);
  if (record->arena != nullptr) {
    release_arenas(record->parsers);
    std::free(record->parsers);
    release_arenas(record);
  }
  std::free(*lib);
  *lib = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_library_reset(qels_library *lib) {
  if (lib == nullptr) return QELS_ERROR;
  qels::internal::record_arena *arena = qels::internal::arena_of(lib);
  if (arena == nullptr) return QELS_ERROR;
  qels::internal::reset_arena(arena);
  qels::internal::reset_arena(qels::internal::glue_arena_of(lib));
  return QELS_OK;
}

QELS_API qels_result qels_library_is_arena(const qels_library *lib, qels_bool *out) {
  if (lib == nullptr || out == nullptr) return QELS_ERROR;
  *out = qels::internal::arena_of(lib) != nullptr ? QELS_TRUE : QELS_FALSE;
  return QELS_OK;
}

QELS_API qels_result qels_library_alloc_record(qels_library *lib, uint64_t size, void **out) {
  if (lib == nullptr || out == nullptr || *out != nullptr) return QELS_ERROR;
  if (qels::internal::record_arena *arena = qels::internal::glue_arena_of(lib)) {
    *out = qels::internal::arena_take(arena, size);
    return QELS_OK;
  }
  // Unlike the library's own records, a caller's record that alloc_f cannot supply is the
  // caller's to handle.
  void *block = lib->alloc_f(size);
  if (block == nullptr) return QELS_ERROR;
  *out = block;
  return QELS_OK;
}

QELS_API qels_result qels_library_free_record(qels_library *lib, void **record) {
  if (lib == nullptr || record == nullptr || *record == nullptr) return QELS_ERROR;
  qels::internal::free_block(lib, *record);
  *record = nullptr;
  return QELS_OK;
}

QELS_API void qels_get_version(uint64_t *out) { *out = kVersion; }

QELS_API void qels_is_compatible(uint64_t version, qels_bool *out) {
  const std::uint64_t major = (version >> 16) & 0xFF;
  const std::uint64_t minor = (version >> 8) & 0xFF;
  const bool same = major == QELSC_VERSION_MAJOR && minor == QELSC_VERSION_MINOR;
  *out = same ? QELS_TRUE : QELS_FALSE;
}

}  // extern "C"
