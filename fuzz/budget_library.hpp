#ifndef QELSC_FUZZ_BUDGET_LIBRARY_HPP
#define QELSC_FUZZ_BUDGET_LIBRARY_HPP

// A library context for the fuzz targets whose alloc_f keeps count of every block and stops
// the process, as a finding, when the blocks held at one time pass a budget: input that makes
// the library reserve memory far beyond what it justifies shows up as a crash with its input,
// not as a slow death of the fuzzer. The counts also let a target check after each input that
// everything allocated was released.

#include <cstddef>
#include <cstdint>

#include "qelsc/qelsc.h"

namespace qels_fuzz {

// Bytes that the library may hold at one time.
inline constexpr std::uint64_t kLibraryBudget = 512ull << 20;

// A context over the budget with the default containers: built on first use and kept for the
// life of the process, or, while an ArenaForInput chose an arena, that input's arena context.
qels_library *budget_library();

// Makes budget_library() a fresh arena context over the same budget for as long as the object
// lives (when `arena` is true; otherwise it changes nothing). Its release hands every block of
// the arena back, so the count of outstanding blocks after the input still shows a leak of the
// arena itself; what the input left in the arena goes with it.
class ArenaForInput {
 public:
  explicit ArenaForInput(bool arena);
  ~ArenaForInput();
  ArenaForInput(const ArenaForInput &) = delete;
  ArenaForInput &operator=(const ArenaForInput &) = delete;
};

// A new context over the same budget whose objects keep their members in the dictionaries that
// `dictionary` builds; the caller keeps it.
qels_library *new_budget_library(qels_glue_dict_builder_new_f dictionary);

// Blocks allocated through budget_library() and not yet released.
std::size_t outstanding_blocks();

// Stops the process with a message on standard error; a finding of the target.
[[noreturn]] void fail(const char *what);

// Stops the process unless `condition` holds.
inline void check(bool condition, const char *what) {
  if (!condition) fail(what);
}

}  // namespace qels_fuzz

#endif
