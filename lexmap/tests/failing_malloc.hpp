#ifndef LEXMAP_TESTS_FAILING_MALLOC_HPP
#define LEXMAP_TESTS_FAILING_MALLOC_HPP

// A test executable linked with lexmap_failing_malloc has its malloc, calloc and realloc
// wrapped (-Wl,--wrap), so that a test can make exactly the n-th allocation from now on fail.
// The wrapping covers every call compiled into the executable, the static lexmap included;
// real_malloc and real_free reach the process's allocator past it.

#include <cstddef>

namespace lexmap_test {

// Lets `count` allocations through and fails the next one; later ones succeed again.
void fail_allocation_after(long count);
void disarm_allocation_failure();
// Allocations refused since the last fail_allocation_after (0 or 1).
long refused_allocations();

void *real_malloc(std::size_t size);
void real_free(void *block);

}  // namespace lexmap_test

#endif
