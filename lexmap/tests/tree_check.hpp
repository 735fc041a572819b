#ifndef LEXMAP_TESTS_TREE_CHECK_HPP
#define LEXMAP_TESTS_TREE_CHECK_HPP

// Helpers shared by the lexmap suites: a structural check of the tree, a recorder for released
// values, and readers that turn a map into plain standard containers for comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lexmap/lexmap.h"
#include "tree.hpp"

namespace lexmap_test {

// Values are small integers disguised as pointers; the release callback records them.
inline void *token(std::uintptr_t id) { return reinterpret_cast<void *>(id + 1); }

inline std::vector<void *> &released() {
  static std::vector<void *> values;
  return values;
}

inline void record_release(void *value) { released().push_back(value); }

struct TreeShape {
  std::size_t nodes = 0;  // root included
  std::size_t tables = 0;
};

// Checks every invariant of the tree: parent links, index bytes against labels, sorted and
// table index forms and their bounds, path compression, and the key count. Walks with an
// explicit stack so deep trees can be checked too.
//
// After an allocation failure the tree may keep a pass-through node that could not be folded,
// or a thinned-out table that could not become a sorted block: `tolerate_unfolded` accepts
// those two, which cost space but not correctness.
inline ::testing::AssertionResult check_tree(const lexmap *map, TreeShape *shape = nullptr,
                                             bool tolerate_unfolded = false) {
  using namespace lexmap_detail;
  TreeShape seen;
  std::size_t valued = 0;
  std::vector<const Node *> stack{&map->root};
  if (map->root.parent != nullptr || map->root.label_length != 0) {
    return ::testing::AssertionFailure() << "root has a parent or a label";
  }
  while (!stack.empty()) {
    const Node *n = stack.back();
    stack.pop_back();
    ++seen.nodes;
    if (n->has_value) ++valued;
    if (n != &map->root && !n->has_value && n->child_count < (tolerate_unfolded ? 1 : 2)) {
      return ::testing::AssertionFailure()
             << "pass-through node with " << n->child_count << " children";
    }
    if (n->children == nullptr) {
      if (n->child_count != 0 || n->capacity != 0) {
        return ::testing::AssertionFailure() << "children counted without a block";
      }
      continue;
    }
    std::vector<std::pair<int, const Node *>> children;
    if (has_table(n)) {
      ++seen.tables;
      for (int b = 0; b < 256; ++b) {
        if (child_slots(n)[b] != nullptr) children.emplace_back(b, child_slots(n)[b]);
      }
      if (children.size() <= kTableToSorted && !tolerate_unfolded) {
        return ::testing::AssertionFailure() << "table with only " << children.size();
      }
    } else {
      if (n->child_count == 0 || n->child_count > n->capacity || n->capacity > kMaxSorted ||
          n->capacity < 2 || (n->capacity & (n->capacity - 1)) != 0) {
        return ::testing::AssertionFailure()
               << "sorted block with " << n->child_count << " of " << int{n->capacity};
      }
      for (int i = 0; i < n->child_count; ++i) {
        children.emplace_back(index_bytes(n)[i], child_slots(n)[i]);
        if (i > 0 && index_bytes(n)[i - 1] >= index_bytes(n)[i]) {
          return ::testing::AssertionFailure() << "index bytes out of order";
        }
      }
    }
    if (children.size() != n->child_count) {
      return ::testing::AssertionFailure()
             << "child count " << n->child_count << " but " << children.size() << " children";
    }
    for (const auto &[b, child] : children) {
      if (child->parent != n) return ::testing::AssertionFailure() << "wrong parent link";
      if (child->label_length == 0 || label_of(child)[0] != b) {
        return ::testing::AssertionFailure() << "label does not start with its index byte";
      }
      stack.push_back(child);
    }
  }
  if (valued != map->length) {
    return ::testing::AssertionFailure()
           << valued << " nodes carry values but the map counts " << map->length;
  }
  if (shape != nullptr) *shape = seen;
  return ::testing::AssertionSuccess();
}

using Entries = std::vector<std::pair<std::string, void *>>;

// Every (key, value) in the iterator's order.
inline Entries walk(lexmap *map) {
  Entries entries;
  lexmap_iterator *iterator = nullptr;
  EXPECT_EQ(LEXMAP_OK, lexmap_iterate(map, &iterator));
  while (lexmap_iterator_next(iterator) == LEXMAP_OK) {
    std::uint32_t length = 0;
    void *value = nullptr;
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_get_key_length(iterator, &length));
    std::string key(length, '\0');
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_copy_key(iterator, key.data()));
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_get_value(iterator, &value));
    entries.emplace_back(std::move(key), value);
  }
  lexmap_iterator_free(&iterator);
  return entries;
}

// std::string orders its characters as unsigned bytes, a prefix first: the map's order.
inline Entries entries_of(const std::map<std::string, void *> &model) {
  return Entries(model.begin(), model.end());
}

inline std::string printable(const std::string &key) {
  std::ostringstream out;
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f) {
      out << c;
    } else {
      out << "\\x" << std::hex << int{c} << std::dec;
    }
  }
  return out.str();
}

}  // namespace lexmap_test

#endif
