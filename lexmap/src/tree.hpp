#ifndef LEXMAP_SRC_TREE_HPP
#define LEXMAP_SRC_TREE_HPP

// The prefix tree behind a lexmap, shared by the implementation and the structural checks of
// the tests.
//
// A node stands for the key spelled by the labels on the path from the root to it. The root has
// an empty label; every other node's label is non-empty and its first byte is the byte under
// which its parent indexes it. A node carries a value when its key is in the map. Paths are
// compressed: every node other than the root either carries a value or has at least two
// children, so the tree never holds more nodes than twice the number of keys plus one.
//
// Children are indexed by their first label byte, in one of two forms:
// - a sorted block for up to kMaxSorted children: `capacity` child pointers followed by
//   `capacity` index bytes, both kept in ascending byte order, searched by bisection;
// - a table of 256 child pointers addressed by the byte itself, for wider fan-out. A table
//   goes back to a sorted block once it holds kTableToSorted children or fewer, so that a map
//   shrinking and growing around the threshold does not convert on every step.
//
// Labels of up to kInlineLabel bytes live inside the node; longer ones in a block of their own.
// Nodes that carry values are never moved or replaced while their key stays in the map, which
// is what lets iterators survive changes to other keys.

#include <cstdint>

#include "lexmap/lexmap.h"

namespace lexmap_detail {

inline constexpr std::uint32_t kInlineLabel = 16;
inline constexpr std::uint16_t kMaxSorted = 32;
inline constexpr std::uint16_t kTableToSorted = 16;
inline constexpr std::uint32_t kTableSize = 256;

struct Node {
  Node *parent;    // null for the root
  void *value;     // meaningful when has_value
  void *children;  // null, a sorted block (capacity != 0) or a table (capacity == 0)
  std::uint32_t label_length;
  std::uint16_t child_count;
  std::uint8_t capacity;  // slots of the sorted block; 0 when there is no block or a table
  bool has_value;
  union {
    std::uint8_t inline_bytes[kInlineLabel];
    std::uint8_t *heap;
  } label;
};

inline const std::uint8_t *label_of(const Node *n) {
  return n->label_length <= kInlineLabel ? n->label.inline_bytes : n->label.heap;
}

inline bool has_table(const Node *n) { return n->children != nullptr && n->capacity == 0; }

// Child pointers of a sorted block or of a table.
inline Node **child_slots(const Node *n) { return static_cast<Node **>(n->children); }

// Index bytes of a sorted block, after its `capacity` child pointers.
inline std::uint8_t *index_bytes(const Node *n) {
  return reinterpret_cast<std::uint8_t *>(child_slots(n) + n->capacity);
}

}  // namespace lexmap_detail

struct lexmap {
  lexmap_detail::Node root;
  lexmap_value_free value_free;
  // Null for the standard allocator. A map over a caller's allocator keeps its copy of it in
  // front of this record, in the same block, which starts at this address: a map of lexmap_new
  // stays as small as it would be without the choice (the record fits the same malloc size
  // class, which matters when many small maps are walked).
  const lexmap_allocator *memory;
  std::uint32_t length;
};

struct lexmap_iterator {
  lexmap *map;
  // The node of the current key; null while the iterator stands before the first key.
  lexmap_detail::Node *current;
  std::uint32_t key_length;  // length of the current key (sum of the labels above current)
};

#endif
