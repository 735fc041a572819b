// lexmap: path-compressed prefix tree over key bytes (layout described in tree.hpp).
//
// Every walk here is a loop: keys can be long and trees deep, so nothing recurses on the shape
// of the input. Changes are prepared first (every block they need is allocated up front) and
// committed only when nothing can fail any more, so an allocation failure leaves the map as it
// was.

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tree.hpp"

using lexmap_detail::child_slots;
using lexmap_detail::has_table;
using lexmap_detail::index_bytes;
using lexmap_detail::kInlineLabel;
using lexmap_detail::kMaxSorted;
using lexmap_detail::kTableSize;
using lexmap_detail::kTableToSorted;
using lexmap_detail::label_of;
using lexmap_detail::Node;

namespace {

constexpr std::uint8_t kFirstCapacity = 2;
constexpr std::size_t kSlotBytes = sizeof(Node *) + 1;  // one pointer and one index byte

// ---- memory ---------------------------------------------------------------------------------

// Every node, label and index block of a map goes through one of these two, and its record
// through the same functions (lexmap_new, lexmap_new_with_allocator, lexmap_free), so that a map
// over a caller's allocator holds nothing that allocator did not hand out. Iterators are not the
// map's: they always come from the standard allocator (lexmap_iterate). The operations that
// allocate are compiled once for each kind: a map of lexmap_new calls the standard functions as
// directly as if there were no choice, and the choice is made once per call of the interface
// (with_memory).
struct standard_memory {
  void *take(std::size_t size) const { return std::malloc(size); }
  void *take_zeroed(std::size_t count, std::size_t size) const { return std::calloc(count, size); }
  void *resize(void *block, std::size_t, std::size_t new_size) const {
    return std::realloc(block, new_size);
  }
  void give(void *block) const { std::free(block); }
};

// The allocator of lexmap_new_with_allocator, which has no resize: a block moves instead.
struct caller_memory {
  const lexmap_allocator *allocator;

  void *take(std::size_t size) const { return allocator->alloc(allocator->context, size); }
  void *take_zeroed(std::size_t count, std::size_t size) const {
    void *block = take(count * size);  // small constants: no overflow
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
  }
  // Like realloc: null, with the block untouched, when the new one cannot be had.
  void *resize(void *block, std::size_t old_size, std::size_t new_size) const {
    void *moved = take(new_size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
    give(block);
    return moved;
  }
  // A null block is nothing to release; the caller's free function never sees one.
  void give(void *block) const {
    if (block != nullptr) allocator->free(allocator->context, block);
  }
};

// Runs operation(memory) with the memory of the map.
template <typename Operation>
auto with_memory(const lexmap *map, Operation operation) {
  if (map->memory == nullptr) return operation(standard_memory{});
  return operation(caller_memory{map->memory});
}

// The block of a map over a caller's allocator (see tree.hpp).
struct map_with_allocator {
  lexmap_allocator allocator;
  lexmap map;
};
static_assert(offsetof(map_with_allocator, allocator) == 0, "the block starts with the allocator");

// ---- index of children ----------------------------------------------------------------------

// First position in a sorted block whose byte is not below b.
std::uint32_t lower_bound(const Node *n, std::uint8_t b) {
  const std::uint8_t *bytes = index_bytes(n);
  std::uint32_t low = 0;
  std::uint32_t high = n->child_count;
  while (low < high) {
    const std::uint32_t middle = (low + high) / 2;
    if (bytes[middle] < b) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

Node *find_child(const Node *n, std::uint8_t b) {
  if (n->children == nullptr) return nullptr;
  if (has_table(n)) return child_slots(n)[b];
  const std::uint32_t at = lower_bound(n, b);
  return at < n->child_count && index_bytes(n)[at] == b ? child_slots(n)[at] : nullptr;
}

Node *first_child(const Node *n) {
  if (n->children == nullptr) return nullptr;
  if (!has_table(n)) return child_slots(n)[0];
  Node **table = child_slots(n);
  for (std::uint32_t b = 0; b < kTableSize; ++b) {
    if (table[b] != nullptr) return table[b];
  }
  return nullptr;
}

// The child that follows, in byte order, the one indexed under b.
Node *child_after(const Node *n, std::uint8_t b) {
  if (has_table(n)) {
    Node **table = child_slots(n);
    for (std::uint32_t next = b + 1u; next < kTableSize; ++next) {
      if (table[next] != nullptr) return table[next];
    }
    return nullptr;
  }
  std::uint32_t at = lower_bound(n, b);
  if (at < n->child_count && index_bytes(n)[at] == b) ++at;
  return at < n->child_count ? child_slots(n)[at] : nullptr;
}

// Makes room for one more child without changing the set of children. Growing a block moves
// its index bytes behind the new, larger run of pointers; past kMaxSorted the block becomes a
// table.
template <typename Memory>
bool reserve_child(Memory memory, Node *n) {
  if (n->children == nullptr) {
    void *block = memory.take(kFirstCapacity * kSlotBytes);
    if (block == nullptr) return false;
    n->children = block;
    n->capacity = kFirstCapacity;
    return true;
  }
  if (has_table(n) || n->child_count < n->capacity) return true;
  if (n->capacity < kMaxSorted) {
    const std::uint32_t old_capacity = n->capacity;
    const std::uint32_t new_capacity = old_capacity * 2;
    auto *block = static_cast<std::uint8_t *>(
        memory.resize(n->children, old_capacity * kSlotBytes, new_capacity * kSlotBytes));
    if (block == nullptr) return false;
    std::memmove(block + new_capacity * sizeof(Node *), block + old_capacity * sizeof(Node *),
                 n->child_count);
    n->children = block;
    n->capacity = static_cast<std::uint8_t>(new_capacity);
    return true;
  }
  auto **table = static_cast<Node **>(memory.take_zeroed(kTableSize, sizeof(Node *)));
  if (table == nullptr) return false;
  const std::uint8_t *bytes = index_bytes(n);
  Node **slots = child_slots(n);
  for (std::uint32_t i = 0; i < n->child_count; ++i) table[bytes[i]] = slots[i];
  memory.give(n->children);
  n->children = table;
  n->capacity = 0;
  return true;
}

// Adds a child under b; reserve_child must have made room and b must be free.
void insert_child(Node *n, std::uint8_t b, Node *child) {
  child->parent = n;
  if (has_table(n)) {
    child_slots(n)[b] = child;
  } else {
    const std::uint32_t at = lower_bound(n, b);
    const std::uint32_t after = n->child_count - at;
    Node **slots = child_slots(n);
    std::uint8_t *bytes = index_bytes(n);
    std::memmove(slots + at + 1, slots + at, after * sizeof(Node *));
    std::memmove(bytes + at + 1, bytes + at, after);
    slots[at] = child;
    bytes[at] = b;
  }
  ++n->child_count;
}

// Puts another node in the place of the child indexed under b.
void replace_child(Node *n, std::uint8_t b, Node *child) {
  child->parent = n;
  if (has_table(n)) {
    child_slots(n)[b] = child;
  } else {
    child_slots(n)[lower_bound(n, b)] = child;
  }
}

// A table that has thinned out goes back to a sorted block; when memory is short it simply
// stays a table, which is still correct.
template <typename Memory>
void table_to_sorted(Memory memory, Node *n) {
  auto *block = static_cast<std::uint8_t *>(memory.take(kMaxSorted * kSlotBytes));
  if (block == nullptr) return;
  Node **table = child_slots(n);
  auto **slots = reinterpret_cast<Node **>(block);
  std::uint8_t *bytes = block + kMaxSorted * sizeof(Node *);
  std::uint32_t count = 0;
  for (std::uint32_t b = 0; b < kTableSize; ++b) {
    if (table[b] == nullptr) continue;
    slots[count] = table[b];
    bytes[count] = static_cast<std::uint8_t>(b);
    ++count;
  }
  memory.give(table);
  n->children = block;
  n->capacity = kMaxSorted;
}

// Halves a sorted block that is at most a quarter full. The index bytes move down first; if
// the smaller block cannot be had, the old one serves with the new, smaller layout.
template <typename Memory>
void shrink_sorted(Memory memory, Node *n) {
  const std::uint32_t old_capacity = n->capacity;
  const std::uint32_t new_capacity = old_capacity / 2;
  auto *block = static_cast<std::uint8_t *>(n->children);
  std::memmove(block + new_capacity * sizeof(Node *), block + old_capacity * sizeof(Node *),
               n->child_count);
  n->capacity = static_cast<std::uint8_t>(new_capacity);
  if (void *smaller = memory.resize(block, old_capacity * kSlotBytes, new_capacity * kSlotBytes))
    n->children = smaller;
}

template <typename Memory>
void remove_child(Memory memory, Node *n, std::uint8_t b) {
  --n->child_count;
  if (has_table(n)) {
    child_slots(n)[b] = nullptr;
    if (n->child_count <= kTableToSorted) table_to_sorted(memory, n);
  } else {
    const std::uint32_t at = lower_bound(n, b);
    const std::uint32_t after = n->child_count - at;
    Node **slots = child_slots(n);
    std::uint8_t *bytes = index_bytes(n);
    std::memmove(slots + at, slots + at + 1, after * sizeof(Node *));
    std::memmove(bytes + at, bytes + at + 1, after);
    if (n->child_count != 0 && n->capacity > kFirstCapacity && n->child_count <= n->capacity / 4) {
      shrink_sorted(memory, n);
    }
  }
  if (n->child_count == 0) {
    memory.give(n->children);
    n->children = nullptr;
    n->capacity = 0;
  }
}

// ---- nodes and labels -----------------------------------------------------------------------

template <typename Memory>
Node *new_node(Memory memory, const std::uint8_t *label, std::uint32_t length) {
  auto *n = static_cast<Node *>(memory.take(sizeof(Node)));
  if (n == nullptr) return nullptr;
  *n = Node{};
  n->label_length = length;
  std::uint8_t *bytes = n->label.inline_bytes;
  if (length > kInlineLabel) {
    bytes = static_cast<std::uint8_t *>(memory.take(length));
    if (bytes == nullptr) {
      memory.give(n);
      return nullptr;
    }
    n->label.heap = bytes;
  }
  if (length != 0) std::memcpy(bytes, label, length);
  return n;
}

// Releases the node's own blocks; its children and its value are the caller's concern.
template <typename Memory>
void free_node(Memory memory, Node *n) {
  if (n->label_length > kInlineLabel) memory.give(n->label.heap);
  memory.give(n->children);
  memory.give(n);
}

// Drops the first `count` bytes of the label (0 < count < label length), as when a node moves
// below a new branch point.
template <typename Memory>
void drop_label_front(Memory memory, Node *n, std::uint32_t count) {
  const std::uint32_t rest = n->label_length - count;
  if (n->label_length <= kInlineLabel) {
    std::memmove(n->label.inline_bytes, n->label.inline_bytes + count, rest);
  } else if (rest <= kInlineLabel) {
    std::uint8_t *heap = n->label.heap;
    std::memcpy(n->label.inline_bytes, heap + count, rest);
    memory.give(heap);
  } else {
    std::memmove(n->label.heap, n->label.heap + count, rest);
    if (void *smaller = memory.resize(n->label.heap, n->label_length, rest)) {
      n->label.heap = static_cast<std::uint8_t *>(smaller);
    }
  }
  n->label_length = rest;
}

// Puts `front` before the node's label, as when the node takes over its parent's place.
template <typename Memory>
bool prepend_label(Memory memory, Node *n, const std::uint8_t *front, std::uint32_t front_length) {
  const std::uint32_t own = n->label_length;
  const std::uint32_t total = front_length + own;  // both lie on one key's path: no overflow
  if (total <= kInlineLabel) {
    std::uint8_t joined[kInlineLabel];
    std::memcpy(joined, front, front_length);
    std::memcpy(joined + front_length, n->label.inline_bytes, own);
    std::memcpy(n->label.inline_bytes, joined, total);
  } else {
    auto *joined = static_cast<std::uint8_t *>(memory.take(total));
    if (joined == nullptr) return false;
    std::memcpy(joined, front, front_length);
    std::memcpy(joined + front_length, label_of(n), own);
    if (own > kInlineLabel) memory.give(n->label.heap);
    n->label.heap = joined;
  }
  n->label_length = total;
  return true;
}

// A node without a value and with a single child is folded into that child, which takes the
// node's place and prefixes its label. Without memory for the longer label the node stays: the
// tree is then one node longer than needed but still correct.
template <typename Memory>
void fold_into_child(Memory memory, Node *n) {
  Node *child = first_child(n);
  const std::uint8_t b = label_of(n)[0];
  if (!prepend_label(memory, child, label_of(n), n->label_length)) return;
  replace_child(n->parent, b, child);
  free_node(memory, n);
}

std::uint32_t common_prefix(const std::uint8_t *a, const std::uint8_t *b, std::uint32_t limit) {
  std::uint32_t i = 0;
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// The node whose key equals the given one and which carries a value, or null.
Node *find(const lexmap *map, const std::uint8_t *key, std::uint32_t key_length) {
  const Node *n = &map->root;
  std::uint32_t position = 0;
  while (position < key_length) {
    const Node *child = find_child(n, key[position]);
    if (child == nullptr) return nullptr;
    const std::uint32_t length = child->label_length;
    // The first label byte matched through the index.
    if (length > key_length - position ||
        std::memcmp(label_of(child) + 1, key + position + 1, length - 1) != 0) {
      return nullptr;
    }
    position += length;
    n = child;
  }
  return n->has_value ? const_cast<Node *>(n) : nullptr;
}

void release(const lexmap *map, void *value) {
  if (map->value_free != nullptr) map->value_free(value);
}

bool bad_key(std::uint32_t key_length, const void *key) {
  return key == nullptr && key_length != 0;
}

lexmap_result new_map(lexmap *map, const lexmap_allocator *memory, lexmap_value_free value_free,
                      lexmap **out) {
  if (map == nullptr) return LEXMAP_NO_MEMORY;
  map->root = Node{};
  map->value_free = value_free;
  map->memory = memory;
  map->length = 0;
  *out = map;
  return LEXMAP_OK;
}

// Frees every node and the root's index; the record is the caller's.
template <typename Memory>
void free_nodes(Memory memory, lexmap *map) {
  Node *root = &map->root;
  // Pre-order walk that frees each node once its subtree is done, so values are released in
  // iteration order. A freed child's slot is never read again: child_after only looks at the
  // slots behind it.
  Node *n = root;
  for (;;) {
    if (n->has_value) {
      n->has_value = false;
      release(map, n->value);
    }
    if (Node *child = first_child(n)) {
      n = child;
      continue;
    }
    for (;;) {
      if (n == root) {
        memory.give(root->children);
        return;
      }
      Node *parent = n->parent;
      const std::uint8_t b = label_of(n)[0];
      free_node(memory, n);
      if (Node *sibling = child_after(parent, b)) {
        n = sibling;
        break;
      }
      n = parent;
    }
  }
}

template <typename Memory>
lexmap_result set_key(Memory memory, lexmap *map, std::uint32_t key_length,
                      const std::uint8_t *bytes, void *value) {
  Node *n = &map->root;
  std::uint32_t position = 0;
  for (;;) {
    if (position == key_length) {
      if (n->has_value) {
        void *old = n->value;
        n->value = value;
        release(map, old);
        return LEXMAP_OK;
      }
      if (map->length == UINT32_MAX) return LEXMAP_FULL;
      n->value = value;
      n->has_value = true;
      ++map->length;
      return LEXMAP_OK;
    }

    const std::uint8_t b = bytes[position];
    Node *child = find_child(n, b);
    if (child == nullptr) {
      // No key continues this way: hang the rest of the key below n as one leaf.
      if (map->length == UINT32_MAX) return LEXMAP_FULL;
      // The leaf comes first: a block reserved for it would otherwise stay behind empty.
      Node *leaf = new_node(memory, bytes + position, key_length - position);
      if (leaf == nullptr) return LEXMAP_NO_MEMORY;
      if (!reserve_child(memory, n)) {
        free_node(memory, leaf);
        return LEXMAP_NO_MEMORY;
      }
      leaf->value = value;
      leaf->has_value = true;
      insert_child(n, b, leaf);
      ++map->length;
      return LEXMAP_OK;
    }

    const std::uint32_t length = child->label_length;
    const std::uint32_t limit = length < key_length - position ? length : key_length - position;
    const std::uint32_t shared =
        1 + common_prefix(label_of(child) + 1, bytes + position + 1, limit - 1);
    if (shared == length) {
      n = child;
      position += length;
      continue;
    }

    // The key leaves the child's label after `shared` bytes: a new branch node takes the shared
    // part, with the child (keeping the rest of its label) and the key's own rest below it.
    if (map->length == UINT32_MAX) return LEXMAP_FULL;
    const bool ends_at_branch = position + shared == key_length;
    Node *branch = new_node(memory, bytes + position, shared);
    if (branch == nullptr) return LEXMAP_NO_MEMORY;
    Node *leaf = nullptr;
    if (!ends_at_branch) {
      leaf = new_node(memory, bytes + position + shared, key_length - position - shared);
      if (leaf == nullptr || !reserve_child(memory, branch)) {
        if (leaf != nullptr) free_node(memory, leaf);
        free_node(memory, branch);
        return LEXMAP_NO_MEMORY;
      }
    } else if (!reserve_child(memory, branch)) {
      free_node(memory, branch);
      return LEXMAP_NO_MEMORY;
    }
    replace_child(n, b, branch);
    drop_label_front(memory, child, shared);
    insert_child(branch, label_of(child)[0], child);
    if (ends_at_branch) {
      branch->value = value;
      branch->has_value = true;
    } else {
      leaf->value = value;
      leaf->has_value = true;
      insert_child(branch, label_of(leaf)[0], leaf);
    }
    ++map->length;
    return LEXMAP_OK;
  }
}

template <typename Memory>
lexmap_result delete_key(Memory memory, lexmap *map, Node *n) {
  void *old = n->value;
  n->value = nullptr;
  n->has_value = false;
  --map->length;

  // Remove the nodes that no longer lead to any key, then fold a remaining pass-through node
  // into its only child, so the tree stays as compact as if the key had never been set.
  Node *root = &map->root;
  while (n != root && !n->has_value && n->child_count == 0) {
    Node *parent = n->parent;
    remove_child(memory, parent, label_of(n)[0]);
    free_node(memory, n);
    n = parent;
  }
  if (n != root && !n->has_value && n->child_count == 1) fold_into_child(memory, n);

  // Released last, when the map is consistent again.
  release(map, old);
  return LEXMAP_OK;
}

}  // namespace

// ---- map ------------------------------------------------------------------------------------

extern "C" LEXMAP_API lexmap_result lexmap_new(lexmap_value_free value_free, lexmap **out) {
  if (out == nullptr || *out != nullptr) return LEXMAP_INVALID_ARGUMENT;
  return new_map(static_cast<lexmap *>(std::malloc(sizeof(lexmap))), nullptr, value_free, out);
}

extern "C" LEXMAP_API lexmap_result lexmap_new_with_allocator(const lexmap_allocator *allocator,
                                                              lexmap_value_free value_free,
                                                              lexmap **out) {
  if (allocator == nullptr || allocator->alloc == nullptr || allocator->free == nullptr ||
      out == nullptr || *out != nullptr) {
    return LEXMAP_INVALID_ARGUMENT;
  }
  auto *block = static_cast<map_with_allocator *>(
      allocator->alloc(allocator->context, sizeof(map_with_allocator)));
  if (block == nullptr) return LEXMAP_NO_MEMORY;
  block->allocator = *allocator;
  return new_map(&block->map, &block->allocator, value_free, out);
}

extern "C" LEXMAP_API lexmap_result lexmap_free(lexmap **map_pointer) {
  if (map_pointer == nullptr || *map_pointer == nullptr) return LEXMAP_INVALID_ARGUMENT;
  lexmap *map = *map_pointer;
  if (map->memory == nullptr) {
    free_nodes(standard_memory{}, map);
    std::free(map);
  } else {
    // The allocator goes with the block that holds it; the release works from a copy.
    const lexmap_allocator allocator = *map->memory;
    free_nodes(caller_memory{&allocator}, map);
    allocator.free(allocator.context, const_cast<lexmap_allocator *>(map->memory));
  }
  *map_pointer = nullptr;
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_get_length(const lexmap *map, uint32_t *out) {
  if (map == nullptr || out == nullptr) return LEXMAP_INVALID_ARGUMENT;
  *out = map->length;
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_get(const lexmap *map, uint32_t key_length,
                                               const void *key, void **out) {
  if (map == nullptr || bad_key(key_length, key) || out == nullptr) {
    return LEXMAP_INVALID_ARGUMENT;
  }
  const Node *n = find(map, static_cast<const std::uint8_t *>(key), key_length);
  if (n == nullptr) return LEXMAP_NOT_FOUND;
  *out = n->value;
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_set(lexmap *map, uint32_t key_length, const void *key,
                                               void *value) {
  if (map == nullptr || bad_key(key_length, key)) return LEXMAP_INVALID_ARGUMENT;
  const auto *bytes = static_cast<const std::uint8_t *>(key);
  return with_memory(map,
                     [&](auto memory) { return set_key(memory, map, key_length, bytes, value); });
}

extern "C" LEXMAP_API lexmap_result lexmap_delete(lexmap *map, uint32_t key_length,
                                                  const void *key) {
  if (map == nullptr || bad_key(key_length, key)) return LEXMAP_INVALID_ARGUMENT;
  Node *n = find(map, static_cast<const std::uint8_t *>(key), key_length);
  if (n == nullptr) return LEXMAP_NOT_FOUND;
  return with_memory(map, [&](auto memory) { return delete_key(memory, map, n); });
}

// ---- iterator -------------------------------------------------------------------------------

extern "C" LEXMAP_API lexmap_result lexmap_iterate(lexmap *map, lexmap_iterator **out) {
  if (map == nullptr || out == nullptr || *out != nullptr) return LEXMAP_INVALID_ARGUMENT;
  // Whatever the map's memory: iterators are readers', which may be on several threads at once.
  auto *iterator = static_cast<lexmap_iterator *>(std::malloc(sizeof(lexmap_iterator)));
  if (iterator == nullptr) return LEXMAP_NO_MEMORY;
  *iterator = lexmap_iterator{map, nullptr, 0};
  *out = iterator;
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_iterator_free(lexmap_iterator **iterator) {
  if (iterator == nullptr || *iterator == nullptr) return LEXMAP_INVALID_ARGUMENT;
  std::free(*iterator);
  *iterator = nullptr;
  return LEXMAP_OK;
}

// Pre-order successor: the first key in the current node's subtree, else the first key in the
// subtree of the nearest later sibling of the node or of one of its ancestors. Parent links
// make this a loop with no stack, and the key length follows the path label by label.
extern "C" LEXMAP_API lexmap_result lexmap_iterator_next(lexmap_iterator *iterator) {
  if (iterator == nullptr) return LEXMAP_INVALID_ARGUMENT;
  Node *root = &iterator->map->root;
  Node *n = iterator->current;
  std::uint32_t depth = iterator->key_length;
  if (n == nullptr) {
    n = root;
    depth = 0;
    if (n->has_value) {
      iterator->current = n;
      iterator->key_length = 0;
      return LEXMAP_OK;
    }
  }
  do {
    if (Node *child = first_child(n)) {
      n = child;
      depth += n->label_length;
      continue;
    }
    for (;;) {
      if (n == root) {
        // Back to the start: a further step begins a new walk.
        iterator->current = nullptr;
        iterator->key_length = 0;
        return LEXMAP_END;
      }
      Node *sibling = child_after(n->parent, label_of(n)[0]);
      depth -= n->label_length;
      if (sibling != nullptr) {
        n = sibling;
        depth += n->label_length;
        break;
      }
      n = n->parent;
    }
  } while (!n->has_value);
  iterator->current = n;
  iterator->key_length = depth;
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_iterator_get_key_length(const lexmap_iterator *iterator,
                                                                   uint32_t *out) {
  if (iterator == nullptr || out == nullptr) return LEXMAP_INVALID_ARGUMENT;
  if (iterator->current == nullptr) return LEXMAP_NOT_FOUND;
  *out = iterator->key_length;
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_iterator_copy_key(const lexmap_iterator *iterator,
                                                             void *destination) {
  if (iterator == nullptr) return LEXMAP_INVALID_ARGUMENT;
  if (iterator->current == nullptr) return LEXMAP_NOT_FOUND;
  if (destination == nullptr && iterator->key_length != 0) return LEXMAP_INVALID_ARGUMENT;
  // The key is the labels from the root down; write them from the end backwards while
  // climbing.
  auto *bytes = static_cast<std::uint8_t *>(destination);
  std::uint32_t end = iterator->key_length;
  for (const Node *n = iterator->current; n->parent != nullptr; n = n->parent) {
    end -= n->label_length;
    std::memcpy(bytes + end, label_of(n), n->label_length);
  }
  return LEXMAP_OK;
}

extern "C" LEXMAP_API lexmap_result lexmap_iterator_get_value(const lexmap_iterator *iterator,
                                                              void **out) {
  if (iterator == nullptr || out == nullptr) return LEXMAP_INVALID_ARGUMENT;
  if (iterator->current == nullptr) return LEXMAP_NOT_FOUND;
  *out = iterator->current->value;
  return LEXMAP_OK;
}
