#ifndef QELSC_BENCH_CEILING_HPP
#define QELSC_BENCH_CEILING_HPP

// The ceiling of the benchmark: the least a reader that builds a tree of UBJSON bytes can do.
// It reads the markers the corpus and its producers use (scalars, chars, high-precision
// numbers, strings, arrays and objects, with or without a type and a count), bump-allocates
// 24-byte nodes and the texts they own from large blocks it keeps for the next parse, sorts
// each object's members by key once, and checks nothing but the bounds of its input. No
// callbacks, no limits, no streaming: what the library's arena context is held against.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace qels_bench {

class Ceiling {
 public:
  struct Node;

  Ceiling();
  ~Ceiling();
  Ceiling(const Ceiling &) = delete;
  Ceiling &operator=(const Ceiling &) = delete;

  // The tree of the one value `bytes` hold, or null when they hold anything else; valid until
  // the next parse or release.
  const Node *parse(const std::vector<std::uint8_t> &bytes);
  // Drops the tree; the blocks stay for the next parse.
  void release() noexcept;

  // The tree as nlohmann-json holds it (a char as a one-character string, a high-precision
  // number as the number its text reads as), so that the benchmark can check the ceiling
  // reads what the others do.
  static nlohmann::json to_json(const Node *node);

 private:
  void *allocate(std::size_t bytes);

  std::vector<void *> blocks_;
  std::vector<std::size_t> sizes_;
  // The items of the containers without a count being read, kept for the next parse.
  std::vector<Node> scratch_;
  std::size_t current_ = 0;  // the block being filled
  char *next_ = nullptr;
  char *end_ = nullptr;
};

}  // namespace qels_bench

#endif
