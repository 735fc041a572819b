#ifndef QELSC_TESTS_COUNTING_ALLOCATOR_HPP
#define QELSC_TESTS_COUNTING_ALLOCATOR_HPP

// A library context whose alloc_f and free_f track every block, so tests can show that each
// allocation is released exactly once and that nothing is released that was not allocated.
//
//   class MyTest : public qels_test::CountingLibraryTest {};
//   TEST_F(MyTest, ...) { ... lib() ... }   // TearDown fails if any block is still out
//
// The counters are process-wide (alloc_f has no context pointer), so only one counting
// context is live at a time in a test.
//
// With QELSC_TEST_ARENA=1 in the environment (the suites run a second time so, under the
// prefix "arena."), the counting contexts are arena contexts. The counts then follow the
// arena's records, each as if it were a block of its own, so that every test sees the same
// figures with both kinds of context; the arena's own blocks are tracked apart and must all be
// back when the context is released.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "qelsc/qelsc.h"

namespace qels_test {

struct AllocationCounts {
  std::size_t allocations = 0;   // alloc_f calls
  std::size_t releases = 0;      // free_f calls of known blocks
  std::size_t outstanding = 0;   // blocks allocated and not yet released
  std::size_t bad_releases = 0;  // free_f calls with a pointer that is not outstanding
  std::uint64_t bytes_outstanding = 0;
  std::size_t arena_blocks = 0;  // blocks an arena holds (not counted above)
};

void *counting_alloc(std::uint64_t size);
void counting_free(void *block);
AllocationCounts allocation_counts();
void reset_allocation_counts();

// Whether the counting contexts are arena contexts (QELSC_TEST_ARENA=1).
bool arena_contexts();

// Builds a context with the counting functions (and optionally other glue builders); an arena
// context when arena_contexts() says so.
qels_library *new_counting_library(qels_glue_dict_builder_new_f dict_builder = nullptr,
                                   qels_glue_array_builder_new_f array_builder = nullptr);

// A context over the process's allocator, for suites whose millions of blocks the counting
// would slow down (the sanitizers check their release); an arena context when
// arena_contexts() says so, as the counting ones.
qels_library *new_uncounted_library();

class CountingLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  qels_library *lib() const { return lib_; }

 private:
  qels_library *lib_ = nullptr;
};

}  // namespace qels_test

#endif
