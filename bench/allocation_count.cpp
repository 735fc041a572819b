#include "allocation_count.hpp"

#include <cstdlib>
#include <new>

namespace qels_bench {
namespace {

AllocationCount library_count;
AllocationCount operator_new_count;

}  // namespace

AllocationCount library_allocations() { return library_count; }
AllocationCount operator_new_allocations() { return operator_new_count; }

void *counting_alloc(std::uint64_t size) {
  ++library_count.calls;
  library_count.bytes += size;
  return std::malloc(size);
}

void counting_free(void *block) { std::free(block); }

}  // namespace qels_bench

// The replaceable global allocation functions: the array forms and the sized and nothrow
// deletes of the standard library end up here.
void *operator new(std::size_t size) {
  ++qels_bench::operator_new_count.calls;
  qels_bench::operator_new_count.bytes += size;
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
