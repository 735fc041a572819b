// Makes exactly the n-th allocation of one call fail (see failing_malloc.hpp) and checks that
// the map is left as it was, or, for deletions, that the key is gone all the same and the tree
// still answers correctly.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "failing_malloc.hpp"
#include "lexmap/lexmap.h"
#include "test_allocator.hpp"
#include "tree_check.hpp"

namespace {

using namespace std::string_literals;
using lexmap_test::check_tree;
using lexmap_test::disarm_allocation_failure;
using lexmap_test::entries_of;
using lexmap_test::fail_allocation_after;
using lexmap_test::refused_allocations;
using lexmap_test::token;
using lexmap_test::walk;

using Model = std::map<std::string, void *>;

// Runs `operation` with its n-th allocation failing, for n = 0, 1, ... until it succeeds;
// returns how many runs met a failing allocation and how many of them were refused. The starting
// map is built afresh each time: the keys of `arranged` and of `thinned` are set, then those of
// `thinned` deleted again.
struct Runs {
  int failing = 0;
  int refused = 0;
};

Runs run_with_each_allocation_failing(const Model &arranged, const Model &thinned,
                                      const std::function<lexmap_result(lexmap *)> &operation,
                                      const Model &after_success) {
  Runs runs;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    lexmap *map = nullptr;
    EXPECT_EQ(LEXMAP_OK, lexmap_test::new_map(nullptr, &map));
    for (const Model *keys : {&arranged, &thinned}) {
      for (const auto &[key, value] : *keys) {
        EXPECT_EQ(LEXMAP_OK,
                  lexmap_set(map, static_cast<std::uint32_t>(key.size()), key.data(), value));
      }
    }
    for (const auto &entry : thinned) {
      const std::string &key = entry.first;
      EXPECT_EQ(LEXMAP_OK, lexmap_delete(map, static_cast<std::uint32_t>(key.size()), key.data()));
    }
    fail_allocation_after(n);
    const lexmap_result result = operation(map);
    disarm_allocation_failure();
    const bool failed = refused_allocations() != 0;
    if (result == LEXMAP_NO_MEMORY) {
      EXPECT_TRUE(failed);
      EXPECT_TRUE(check_tree(map));
      EXPECT_EQ(entries_of(arranged), walk(map)) << "a refused call changes nothing";
      ++runs.refused;
    } else {
      EXPECT_EQ(LEXMAP_OK, result);
      EXPECT_TRUE(check_tree(map, nullptr, failed));
      EXPECT_EQ(entries_of(after_success), walk(map));
      // The tree keeps working after whatever it had to leave unfolded.
      for (const auto &[key, value] : after_success) {
        void *found = nullptr;
        EXPECT_EQ(LEXMAP_OK,
                  lexmap_get(map, static_cast<std::uint32_t>(key.size()), key.data(), &found));
        EXPECT_EQ(value, found);
        EXPECT_EQ(LEXMAP_OK,
                  lexmap_delete(map, static_cast<std::uint32_t>(key.size()), key.data()));
      }
      EXPECT_TRUE(check_tree(map, nullptr, failed));
    }
    lexmap_free(&map);
    EXPECT_TRUE(lexmap_test::allocator_log().live.empty()) << "a block of the allocator kept";
    if (!failed) return runs;
    ++runs.failing;
    if (n > 64) {
      ADD_FAILURE() << "the operation never got through";
      return runs;
    }
  }
}

Model with(Model model, const std::string &key, void *value) {
  model[key] = value;
  return model;
}

Model without(Model model, const std::string &key) {
  model.erase(key);
  return model;
}

const std::string kLong(40, 'q');  // labels this long live in a block of their own

TEST(LexmapAllocationFailure, SetLeavesTheMapAsItWas) {
  struct Case {
    const char *name;
    Model arranged;
    std::string key;
  };
  Model wide;
  for (int b = 0; b < 32; ++b) wide["w"s + static_cast<char>('A' + b)] = token(b);
  const Case cases[] = {
      {"leaf below the root", {}, "k"},
      {"leaf with a long label", {{"a", token(1)}}, kLong},
      {"split a long label with a long rest", {{kLong + kLong, token(1)}}, kLong + "x" + kLong},
      {"split ending at the branch", {{kLong + kLong, token(1)}}, kLong},
      {"grow a sorted block", {{"a", token(1)}, {"b", token(2)}}, "c"},
      {"sorted block becomes a table", wide, "w!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Runs runs = run_with_each_allocation_failing(
        c.arranged, {},
        [&](lexmap *map) {
          return lexmap_set(map, static_cast<std::uint32_t>(c.key.size()), c.key.data(), token(99));
        },
        with(c.arranged, c.key, token(99)));
    // Shrinking a cut label may fail harmlessly; every other failure refuses the call.
    EXPECT_GT(runs.refused, 0);
  }
}

TEST(LexmapAllocationFailure, DeleteAlwaysRemovesTheKey) {
  struct Case {
    const char *name;
    Model arranged;
    Model thinned;
    std::string key;
    bool allocates;
  };
  // Forty children below "t" make a table; thinned to seventeen it is still one.
  Model table;
  Model extra;
  for (int b = 0; b < 17; ++b) table["t"s + static_cast<char>('A' + b)] = token(b);
  for (int b = 17; b < 40; ++b) extra["t"s + static_cast<char>('A' + b)] = token(b);
  Model wide = table;
  wide.insert(extra.begin(), extra.end());
  const Case cases[] = {
      // Folding the branch into its remaining child needs a longer label block.
      {"fold with a long label",
       {{kLong + "a", token(1)}, {kLong + "b" + kLong, token(2)}},
       {},
       kLong + "a",
       true},
      {"fold through a valueless branch",
       {{kLong, token(1)}, {kLong + "x" + kLong, token(2)}},
       {},
       kLong,
       true},
      // Thinning a table down to the threshold asks for a sorted block.
      {"table back to sorted", table, extra, "tA", true},
      // Still a table afterwards: nothing to allocate.
      {"table stays a table", wide, {}, "tA", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Runs runs = run_with_each_allocation_failing(
        c.arranged, c.thinned,
        [&](lexmap *map) {
          return lexmap_delete(map, static_cast<std::uint32_t>(c.key.size()), c.key.data());
        },
        without(c.arranged, c.key));
    EXPECT_EQ(c.allocates, runs.failing > 0);
    EXPECT_EQ(0, runs.refused);
  }
}

TEST(LexmapAllocationFailure, ConstructorsLeaveTheirTargetEmpty) {
  lexmap *map = nullptr;
  fail_allocation_after(0);
  EXPECT_EQ(LEXMAP_NO_MEMORY, lexmap_test::new_map(nullptr, &map));
  EXPECT_EQ(nullptr, map);
  ASSERT_EQ(LEXMAP_OK, lexmap_test::new_map(nullptr, &map));
  lexmap_iterator *iterator = nullptr;
  fail_allocation_after(0);
  EXPECT_EQ(LEXMAP_NO_MEMORY, lexmap_iterate(map, &iterator));
  EXPECT_EQ(nullptr, iterator);
  disarm_allocation_failure();
  lexmap_free(&map);
}

// A map over an allocator needs nothing else: with the standard allocator refusing, it still
// grows and shrinks every kind of block. Its iterators, which readers on several threads may
// make, are the standard allocator's. Since the map holds nothing but what its allocator handed
// out, an allocator that drops all its memory at once (an arena) may drop the map with it,
// without lexmap_free (the sanitizer build would report anything left).
TEST(LexmapOverAnAllocator, NeedsNothingElseAndMayBeDroppedWithItsMemory) {
  std::vector<void *> arena;
  const lexmap_allocator allocator{[](void *context, std::size_t size) -> void * {
                                     void *block = lexmap_test::real_malloc(size);
                                     static_cast<std::vector<void *> *>(context)->push_back(block);
                                     return block;
                                   },
                                   [](void *, void *) {},  // released all at once below
                                   &arena};
  lexmap *map = nullptr;
  fail_allocation_after(0);
  ASSERT_EQ(LEXMAP_OK, lexmap_new_with_allocator(&allocator, nullptr, &map));
  for (int b = 0; b < 256; ++b) {
    const std::string key = kLong + static_cast<char>(b) + kLong;
    ASSERT_EQ(LEXMAP_OK,
              lexmap_set(map, static_cast<std::uint32_t>(key.size()), key.data(), token(b)));
  }
  for (int b = 0; b < 250; ++b) {
    const std::string key = kLong + static_cast<char>(b) + kLong;
    ASSERT_EQ(LEXMAP_OK, lexmap_delete(map, static_cast<std::uint32_t>(key.size()), key.data()));
  }
  EXPECT_EQ(0, refused_allocations()) << "the map used the standard allocator";
  lexmap_iterator *iterator = nullptr;
  EXPECT_EQ(LEXMAP_NO_MEMORY, lexmap_iterate(map, &iterator));
  EXPECT_EQ(1, refused_allocations());
  disarm_allocation_failure();
  EXPECT_TRUE(check_tree(map));
  EXPECT_EQ(6u, walk(map).size());
  for (void *block : arena) lexmap_test::real_free(block);
}

}  // namespace
