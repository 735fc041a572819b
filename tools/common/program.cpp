#include "program.hpp"
#include "release.hpp"

#include <cinttypes>

#include "memory.hpp"
#include "output.hpp"

namespace qels_tools {

namespace {

qels_library *build_library(qels_bool arena, LibrarySettings settings) {
  qels_library_builder *builder = nullptr;
  if (qels_library_builder_new(&builder) != QELS_OK) return nullptr;
  qels_library *lib = nullptr;
  if (qels_library_builder_set_alloc_f(builder, library_alloc) != QELS_OK ||
      qels_library_builder_set_free_f(builder, library_free) != QELS_OK ||
      qels_library_builder_set_arena(builder, arena) != QELS_OK ||
      (settings != nullptr && !settings(builder)) ||
      qels_library_builder_build(builder, &lib) != QELS_OK) {
    lib = nullptr;
  }
  qels_tools::release(builder);
  return lib;
}

}  // namespace

bool show_listing(qels_writer *writer, const qels_prmtv *value, const char *after_length) {
  uint64_t length = 0;
  if (qels_writer_print_length(writer, value, &length) != QELS_OK) return false;
  print_output("Pretty-printed [%" PRIu64 "]%s", length, after_length);
  if (qels_writer_print_pieces(writer, value) != QELS_OK) return false;
  write_output("\n", 1);
  return true;
}

qels_library *build_default_library() { return build_library(QELS_FALSE, nullptr); }

qels_library *build_arena_library(LibrarySettings settings) {
  return build_library(QELS_TRUE, settings);
}

}  // namespace qels_tools
