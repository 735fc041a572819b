#include "support/counting_allocator.hpp"

#include <cstdlib>
#include <unordered_map>

namespace qels_test {
namespace {

AllocationCounts g_counts;

std::unordered_map<void *, std::uint64_t> &live_blocks() {
  static auto *blocks = new std::unordered_map<void *, std::uint64_t>();
  return *blocks;
}

}  // namespace

void *counting_alloc(std::uint64_t size) {
  // Never hand out a zero-byte block: distinct live pointers keep the bookkeeping exact.
  void *block = std::malloc(size == 0 ? 1 : size);
  live_blocks()[block] = size;
  ++g_counts.allocations;
  ++g_counts.outstanding;
  g_counts.bytes_outstanding += size;
  return block;
}

void counting_free(void *block) {
  auto found = live_blocks().find(block);
  if (found == live_blocks().end()) {
    ++g_counts.bad_releases;
    return;  // do not hand a foreign pointer to free()
  }
  g_counts.bytes_outstanding -= found->second;
  live_blocks().erase(found);
  ++g_counts.releases;
  --g_counts.outstanding;
  std::free(block);
}

AllocationCounts allocation_counts() { return g_counts; }

void reset_allocation_counts() { g_counts = AllocationCounts{}; }

qels_library *new_counting_library(qels_glue_dict_builder_new_f dict_builder,
                                   qels_glue_array_builder_new_f array_builder) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  qels_library_builder_new(&builder);
  qels_library_builder_set_alloc_f(builder, counting_alloc);
  qels_library_builder_set_free_f(builder, counting_free);
  if (dict_builder != nullptr) qels_library_builder_set_glue_dict_builder(builder, dict_builder);
  if (array_builder != nullptr)
    qels_library_builder_set_glue_array_builder(builder, array_builder);
  qels_library_builder_build(builder, &lib);
  qels_library_builder_free(&builder);
  return lib;
}

void CountingLibraryTest::SetUp() {
  reset_allocation_counts();
  lib_ = new_counting_library();
}

void CountingLibraryTest::TearDown() {
  qels_library_free(&lib_);
  const AllocationCounts counts = allocation_counts();
  EXPECT_EQ(0u, counts.outstanding) << "blocks still allocated after the test";
  EXPECT_EQ(0u, counts.bad_releases) << "releases of blocks that were not allocated";
}

}  // namespace qels_test
