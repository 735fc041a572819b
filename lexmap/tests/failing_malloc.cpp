/*
 * Counts down over the malloc, calloc and realloc calls that arrive at the __wrap_ functions and
 * answers one of them with null, passing the others on to the __real_ functions. The three share
 * one countdown, so the failing call is picked by its order, whatever its kind.
 */
#include "failing_malloc.hpp"

#include <cstdlib>

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *block, std::size_t size);
}

namespace {

// Allocations still to go before the one that fails; negative when disarmed.
long g_allocations_before_failure = -1;
long g_refused = 0;

bool refuse_this_allocation() {
  if (g_allocations_before_failure < 0) return false;
  if (g_allocations_before_failure > 0) {
    --g_allocations_before_failure;
    return false;
  }
  // Disarming here makes the failure one-shot: after fail_allocation_after(2), two calls pass, the
  // third gets null and the fourth succeeds.
  g_allocations_before_failure = -1;
  ++g_refused;
  return true;
}

}  // namespace

extern "C" {
void *__wrap_malloc(std::size_t size) {
  return refuse_this_allocation() ? nullptr : __real_malloc(size);
}
void *__wrap_calloc(std::size_t count, std::size_t size) {
  return refuse_this_allocation() ? nullptr : __real_calloc(count, size);
}
void *__wrap_realloc(void *block, std::size_t size) {
  return refuse_this_allocation() ? nullptr : __real_realloc(block, size);
}
}

namespace lexmap_test {

void fail_allocation_after(long count) {
  g_refused = 0;
  g_allocations_before_failure = count;
}
void disarm_allocation_failure() { g_allocations_before_failure = -1; }
long refused_allocations() { return g_refused; }

void *real_malloc(std::size_t size) { return __real_malloc(size); }
void real_free(void *block) { std::free(block); }

}  // namespace lexmap_test
