#ifndef QELSC_BENCH_ALLOCATION_COUNT_HPP
#define QELSC_BENCH_ALLOCATION_COUNT_HPP

// Counting allocations, the part of the cost that the profiles show first: the library's
// through a context whose alloc_f counts, nlohmann-json's through the process's operator new,
// which this program replaces. Both counters only ever grow; take the difference across the
// work to count. The program is single-threaded.

#include <cstdint>

namespace qels_bench {

struct AllocationCount {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;  // as requested

  AllocationCount operator-(const AllocationCount &earlier) const {
    return {calls - earlier.calls, bytes - earlier.bytes};
  }
};

// Made so far through counting_alloc.
AllocationCount library_allocations();
// Made so far through operator new.
AllocationCount operator_new_allocations();

// alloc_f and free_f of a counting library context: malloc and free, counted.
void *counting_alloc(std::uint64_t size);
void counting_free(void *block);

}  // namespace qels_bench

#endif
