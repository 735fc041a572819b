#include "budget_library.hpp"

#include <cstdio>
#include <cstdlib>

namespace qels_fuzz {
namespace {

// Each block carries its size in front, so that free can give it back to the count.
constexpr std::size_t kHeader = 16;

std::uint64_t bytes_held = 0;
std::size_t blocks_held = 0;
qels_library *input_arena = nullptr;

void *budget_alloc(std::uint64_t size) {
  // Testing size alone first keeps the sum from wrapping: with 100 bytes held, a size of 2^64 - 50
  // would add up to 50 and pass.
  if (size > kLibraryBudget || bytes_held + size > kLibraryBudget)
    fail("the library asked for more memory than the budget allows");
  auto *block = static_cast<unsigned char *>(std::malloc(kHeader + size));
  if (block == nullptr) fail("malloc failed");
  *reinterpret_cast<std::uint64_t *>(block) = size;
  // Counts the requested size without the 16 header bytes; budget_free reads the same number back
  // and subtracts it.
  bytes_held += size;
  ++blocks_held;
  return block + kHeader;
}

void budget_free(void *pointer) {
  if (pointer == nullptr) return;
  auto *block = static_cast<unsigned char *>(pointer) - kHeader;
  bytes_held -= *reinterpret_cast<std::uint64_t *>(block);
  --blocks_held;
  std::free(block);
}

qels_library *new_library(qels_glue_dict_builder_new_f dictionary, bool arena) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  check(qels_library_builder_new(&builder) == QELS_OK, "library builder");
  (void)qels_library_builder_set_alloc_f(builder, budget_alloc);
  (void)qels_library_builder_set_free_f(builder, budget_free);
  if (dictionary != nullptr) (void)qels_library_builder_set_glue_dict_builder(builder, dictionary);
  if (arena) (void)qels_library_builder_set_arena(builder, QELS_TRUE);
  check(qels_library_builder_build(builder, &lib) == QELS_OK, "library context");
  (void)qels_library_builder_free(&builder);
  return lib;
}

}  // namespace

qels_library *new_budget_library(qels_glue_dict_builder_new_f dictionary) {
  return new_library(dictionary, false);
}

qels_library *budget_library() {
  if (input_arena != nullptr) return input_arena;
  static qels_library *lib = new_budget_library(nullptr);
  return lib;
}

ArenaForInput::ArenaForInput(bool arena) {
  if (arena) input_arena = new_library(nullptr, true);
}

ArenaForInput::~ArenaForInput() {
  if (input_arena != nullptr) (void)qels_library_free(&input_arena);
}

std::size_t outstanding_blocks() { return blocks_held; }

void fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace qels_fuzz
