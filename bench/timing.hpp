#ifndef QELSC_BENCH_TIMING_HPP
#define QELSC_BENCH_TIMING_HPP

// Interleaved timing: every run times each operation once, in turn, so that a slow phase of
// the machine (another process, frequency changes) hits all of them alike; the result of an
// operation is the median over the runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qels_bench {

struct Operation {
  std::string name;
  std::function<void()> run;
  // Run before every call of `run`, outside its timing (to time the release of a tree alone:
  // the tree is made here).
  std::function<void()> prepare = {};
};

struct Timing {
  double median_seconds = 0;      // of one call
  std::uint32_t repetitions = 1;  // calls per sample
};

// glibc's malloc defers part of the cost of freeing many small blocks: they wait in its fast
// bins until the next large request merges them all, whoever makes it. Without a settling
// step, an operation that follows a parse (which frees a whole tree) would pay for the
// parse's frees in its own first large allocation. A large request after each call makes
// every operation pay for the heap work its own frees leave behind, and start from the same
// settled heap.
inline void settle_heap() {
  void *volatile block = std::malloc(64 * 1024);
  std::free(block);
}

inline double seconds_of(const Operation &operation, std::uint32_t repetitions) {
  using clock = std::chrono::steady_clock;
  if (!operation.prepare) {
    const auto start = clock::now();
    for (std::uint32_t i = 0; i < repetitions; ++i) {
      operation.run();
      settle_heap();
    }
    return std::chrono::duration<double>(clock::now() - start).count();
  }
  double seconds = 0;
  for (std::uint32_t i = 0; i < repetitions; ++i) {
    operation.prepare();
    settle_heap();
    const auto start = clock::now();
    operation.run();
    settle_heap();
    seconds += std::chrono::duration<double>(clock::now() - start).count();
  }
  return seconds;
}

inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// One warm-up call per operation, which also sets how many calls make one sample: enough to
// last `min_sample_seconds`, so that short operations are not lost in the clock's resolution.
inline std::vector<Timing> time_interleaved(const std::vector<Operation> &operations,
                                            std::uint32_t runs, double min_sample_seconds) {
  std::vector<Timing> timings(operations.size());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const double once = seconds_of(operations[i], 1);
    const double wanted = std::ceil(min_sample_seconds / std::max(once, 1e-9));
    timings[i].repetitions = static_cast<std::uint32_t>(std::clamp(wanted, 1.0, 100000.0));
  }
  std::vector<std::vector<double>> samples(operations.size());
  for (std::uint32_t run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < operations.size(); ++i) {
      samples[i].push_back(seconds_of(operations[i], timings[i].repetitions) /
                           timings[i].repetitions);
    }
  }
  for (std::size_t i = 0; i < operations.size(); ++i)
    timings[i].median_seconds = median(samples[i]);
  return timings;
}

}  // namespace qels_bench

#endif
