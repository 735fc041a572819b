#include "reader_contexts.hpp"
#include "../common/release.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../common/memory.hpp"
#include "../common/program.hpp"

extern "C" {
void *js2qel_writer_blocks_alloc(uint64_t size);
void js2qel_writer_blocks_free(void *block);
}

namespace {

// Each block carries its size in front, in a header that keeps the block aligned as malloc's.
constexpr std::size_t kHeader = 16;

// The block given back last, kept for the next request that it is large enough for.
struct {
  unsigned char *block;
  uint64_t size;
} kept{};

unsigned char *start_of(void *block) { return static_cast<unsigned char *>(block) - kHeader; }

uint64_t size_of(void *block) {
  uint64_t size = 0;
  std::memcpy(&size, start_of(block), sizeof size);
  return size;
}

void release_kept() {
  if (kept.block != nullptr) std::free(start_of(kept.block));
  kept = {};
}

// The context's blocks come through the cache.
bool use_block_cache(qels_library_builder *builder) {
  return qels_library_builder_set_alloc_f(builder, js2qel_writer_blocks_alloc) == QELS_OK &&
         qels_library_builder_set_free_f(builder, js2qel_writer_blocks_free) == QELS_OK;
}

}  // namespace

void *js2qel_writer_blocks_alloc(uint64_t size) {
  if (kept.block != nullptr && kept.size >= size) {
    unsigned char *block = kept.block;
    kept = {};
    return block;
  }
  if (size > SIZE_MAX - kHeader) qels_tools::out_of_memory();
  auto *start = static_cast<unsigned char *>(qels_tools::allocate(size + kHeader));
  std::memcpy(start, &size, sizeof size);
  return start + kHeader;
}

void js2qel_writer_blocks_free(void *block) {
  if (block == nullptr) return;
  if (kept.block != nullptr && kept.size >= size_of(block)) {
    std::free(start_of(block));
    return;
  }
  release_kept();
  kept = {static_cast<unsigned char *>(block), size_of(block)};
}

namespace js2qel {

OwnedReaderContexts::~OwnedReaderContexts() {
  for (qels_library *&lib : libs_) qels_tools::release(lib);
  qels_tools::release(writer_lib_);
  release_kept();
}

bool OwnedReaderContexts::build() {
  for (std::size_t depth = 0; depth < kArenaDepths; ++depth) {
    libs_[depth] = qels_tools::build_arena_library();
    if (libs_[depth] == nullptr) return false;
  }
  libs_[kArenaDepths] = qels_tools::build_default_library();
  writer_lib_ = qels_tools::build_arena_library(use_block_cache);
  return libs_[kArenaDepths] != nullptr && writer_lib_ != nullptr;
}

}  // namespace js2qel
