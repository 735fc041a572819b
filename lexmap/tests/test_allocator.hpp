#ifndef LEXMAP_TESTS_TEST_ALLOCATOR_HPP
#define LEXMAP_TESTS_TEST_ALLOCATOR_HPP

// A caller's allocator for the lexmap suites. Every block goes through std::malloc, so that the
// wrapper of failing_malloc.hpp refuses it like any other where it is linked, and is tracked, so
// that a test sees every block a map takes and whether each comes back exactly once.
//
// With LEXMAP_TEST_ALLOCATOR=1 in the environment (the suites run a second time so, under the
// prefix "allocator."), new_map makes its maps over this allocator instead of with lexmap_new.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "lexmap/lexmap.h"

namespace lexmap_test {

struct AllocatorLog {
  std::unordered_set<void *> live;
  std::size_t taken = 0;
  std::size_t bad_frees = 0;      // blocks that were not live, or null
  std::size_t wrong_context = 0;  // calls that did not get the allocator's context
};

inline AllocatorLog &allocator_log() {
  static AllocatorLog log;
  return log;
}

inline int g_allocator_context;  // its address is the context

inline void *tracked_alloc(void *context, std::size_t size) {
  AllocatorLog &log = allocator_log();
  if (context != &g_allocator_context) ++log.wrong_context;
  void *block = std::malloc(size);
  if (block == nullptr) return nullptr;
  log.live.insert(block);
  ++log.taken;
  return block;
}

inline void tracked_free(void *context, void *block) {
  AllocatorLog &log = allocator_log();
  if (context != &g_allocator_context) ++log.wrong_context;
  if (block == nullptr || log.live.erase(block) == 0) {
    ++log.bad_frees;
    return;
  }
  std::free(block);
}

inline lexmap_allocator tracked_allocator() {
  return lexmap_allocator{tracked_alloc, tracked_free, &g_allocator_context};
}

inline bool allocator_maps() {
  const char *setting = std::getenv("LEXMAP_TEST_ALLOCATOR");
  return setting != nullptr && std::strcmp(setting, "1") == 0;
}

// A map as the suite's setting says: with lexmap_new, or over the tracked allocator.
inline lexmap_result new_map(lexmap_value_free value_free, lexmap **out) {
  if (!allocator_maps()) return lexmap_new(value_free, out);
  const lexmap_allocator allocator = tracked_allocator();
  return lexmap_new_with_allocator(&allocator, value_free, out);
}

}  // namespace lexmap_test

#endif
