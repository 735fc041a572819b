#include "support/counting_allocator.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "internal/arena.hpp"

namespace qels_test {
namespace {

AllocationCounts g_counts;

// Allocated once and never deleted, so that a block freed during static destruction still finds
// the map.
std::unordered_map<void *, std::uint64_t> &live_blocks() {
  static auto *blocks = new std::unordered_map<void *, std::uint64_t>();
  return *blocks;
}

std::unordered_set<void *> &arena_blocks() {
  static auto *blocks = new std::unordered_set<void *>();
  return *blocks;
}

void note_taken(void *block, std::uint64_t size) {
  live_blocks()[block] = size;
  ++g_counts.allocations;
  ++g_counts.outstanding;
  g_counts.bytes_outstanding += size;
}

// Whether the block was outstanding; it no longer is.
bool note_given(void *block) {
  auto found = live_blocks().find(block);
  if (found == live_blocks().end()) {
    // A second release of the same block lands here too, because the first one erased its entry.
    ++g_counts.bad_releases;
    return false;
  }
  g_counts.bytes_outstanding -= found->second;
  live_blocks().erase(found);
  ++g_counts.releases;
  --g_counts.outstanding;
  return true;
}

// An arena's block came through counting_alloc and was counted as a record: it is the
// arena's, not the library's.
void note_arena_block(void *block) {
  // Takes back what note_taken added instead of counting a release: a 4096-byte block that raised
  // allocations from 0 to 1 leaves it at 0, with releases untouched.
  auto found = live_blocks().find(block);
  if (found == live_blocks().end()) return;
  g_counts.bytes_outstanding -= found->second;
  live_blocks().erase(found);
  --g_counts.allocations;
  --g_counts.outstanding;
  arena_blocks().insert(block);
}

// qels_library_reset released every record within these bytes.
void note_records_dropped(void *start, std::uint64_t size) {
  const auto *first = static_cast<const std::byte *>(start);
  for (auto it = live_blocks().begin(); it != live_blocks().end();) {
    const auto *record = static_cast<const std::byte *>(it->first);
    if (record >= first && record < first + size) {
      g_counts.bytes_outstanding -= it->second;
      ++g_counts.releases;
      --g_counts.outstanding;
      it = live_blocks().erase(it);
    } else {
      ++it;
    }
  }
}

constexpr qels::internal::arena_watch kArenaWatch = {
    note_taken, [](void *record) { note_given(record); }, note_arena_block, note_records_dropped};

}  // namespace

void *counting_alloc(std::uint64_t size) {
  // Never hand out a zero-byte block: distinct live pointers keep the bookkeeping exact.
  void *block = std::malloc(size == 0 ? 1 : size);
  note_taken(block, size);
  return block;
}

void counting_free(void *block) {
  if (arena_blocks().erase(block) != 0) {
    std::free(block);
    return;
  }
  // A foreign pointer is not handed to free().
  if (note_given(block)) std::free(block);
}

bool arena_contexts() {
  const char *setting = std::getenv("QELSC_TEST_ARENA");
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

AllocationCounts allocation_counts() {
  AllocationCounts counts = g_counts;
  counts.arena_blocks = arena_blocks().size();
  return counts;
}

// Clears the totals but not the maps, so call it while no block is out: a later release of an
// older block would wrap the unsigned outstanding.
void reset_allocation_counts() { g_counts = AllocationCounts{}; }

qels_library *new_counting_library(qels_glue_dict_builder_new_f dict_builder,
                                   qels_glue_array_builder_new_f array_builder) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  (void)qels_library_builder_new(&builder);
  (void)qels_library_builder_set_alloc_f(builder, counting_alloc);
  (void)qels_library_builder_set_free_f(builder, counting_free);
  if (dict_builder != nullptr)
    (void)qels_library_builder_set_glue_dict_builder(builder, dict_builder);
  if (array_builder != nullptr)
    (void)qels_library_builder_set_glue_array_builder(builder, array_builder);
  if (arena_contexts()) (void)qels_library_builder_set_arena(builder, QELS_TRUE);
  (void)qels_library_builder_build(builder, &lib);
  (void)qels_library_builder_free(&builder);
  qels::internal::watch_arena(lib, &kArenaWatch);
  return lib;
}

qels_library *new_uncounted_library() {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  (void)qels_library_builder_new(&builder);
  if (arena_contexts()) (void)qels_library_builder_set_arena(builder, QELS_TRUE);
  (void)qels_library_builder_build(builder, &lib);
  (void)qels_library_builder_free(&builder);
  return lib;
}

void CountingLibraryTest::SetUp() {
  reset_allocation_counts();
  lib_ = new_counting_library();
}

void CountingLibraryTest::TearDown() {
  (void)qels_library_free(&lib_);
  const AllocationCounts counts = allocation_counts();
  EXPECT_EQ(0u, counts.outstanding) << "blocks still allocated after the test";
  EXPECT_EQ(0u, counts.bad_releases) << "releases of blocks that were not allocated";
  EXPECT_EQ(0u, counts.arena_blocks) << "arena blocks still held after the context's release";
}

}  // namespace qels_test
