// qels_writer_write and qels_writer_print: a first pass settles every container's form and
// sums the exact output length in 64 bits, a second pass fills one buffer of that length.
//
// The first pass keeps what the second needs in a plan: one node per container with its form
// and a table of its items. An item slot holds either the item value itself (for values that
// are not containers) or the item's node, which starts with a value head of type array or
// object, so `slot->type` tells the two apart. Nodes, tables and key copies are bump-allocated
// from a few blocks obtained through the library, and released together.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/writer_format.hpp"
#include "internal/writer_plan.hpp"
#include "internal/writer_upgrade.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"

namespace qels::internal::writer {
namespace {

// ---- bump allocation ---------------------------------------------------------------------

// Hands out 8-byte aligned pieces of blocks obtained through the library; everything goes back
// at once when the arena is destroyed. The first kilobyte lives in the arena itself, so small
// values need no block at all.
class arena {
 public:
  explicit arena(const qels_library *lib) noexcept : lib_(lib) {}
  arena(const arena &) = delete;
  arena &operator=(const arena &) = delete;
  ~arena() {
    while (blocks_ != nullptr) {
      block *previous = blocks_->previous;
      free_block(lib_, blocks_);
      blocks_ = previous;
    }
  }

  void *take(std::uint64_t size) noexcept {
    size = (size + 7) & ~std::uint64_t{7};
    if (size <= static_cast<std::uint64_t>(end_ - cursor_)) {
      void *piece = cursor_;
      cursor_ += size;
      return piece;
    }
    return take_from_new_block(size);
  }

  template <typename T>
  T *take_array(std::uint64_t count) noexcept {
    static_assert(alignof(T) <= 8);
    return static_cast<T *>(take(count * sizeof(T)));
  }

 private:
  struct block {
    block *previous;
    std::uint64_t padding;  // keeps the pieces 16-byte aligned like the library's blocks
  };
  static constexpr std::uint64_t kFirstBlock = 16 * 1024;
  static constexpr std::uint64_t kLargestBlock = 1024 * 1024;

  void *take_from_new_block(std::uint64_t size) noexcept {
    std::byte *data = nullptr;
    if (size > next_block_ / 4) {
      // A large table gets a block of its own; the current block stays in use.
      data = new_block(size);
    } else {
      data = new_block(next_block_);
      cursor_ = data + size;
      end_ = data + next_block_;
      if (next_block_ < kLargestBlock) next_block_ *= 2;
    }
    return data;
  }

  std::byte *new_block(std::uint64_t size) noexcept {
    auto *b = static_cast<block *>(alloc_bytes(lib_, sizeof(block) + size));
    b->previous = blocks_;
    blocks_ = b;
    return reinterpret_cast<std::byte *>(b + 1);
  }

  const qels_library *lib_;
  block *blocks_ = nullptr;
  std::uint64_t next_block_ = kFirstBlock;
  alignas(16) std::byte first_[1024];
  std::byte *cursor_ = first_;
  std::byte *end_ = first_ + sizeof first_;
};

// ---- the plan ----------------------------------------------------------------------------

struct plan_node {
  qels_prmtv head;  // lib null, type QELS_TYPE_ARRAY or QELS_TYPE_OBJECT
  std::uint32_t length;
  container_form form;
  char item_marker;  // the shared marker of the typed form
  bool multiline;
  void *items;  // const qels_prmtv *[length] or plan_member[length]
  // Arrays: the integer type every item is widened to, as in the copy that the upgrade
  // strategies would make; QELS_TYPE_NULL when the items are written as they are.
  qels_prmtv_type widen_to;
  qels_prmtv *upgraded;      // objects: the upgraded copy written instead of the value, owned
  plan_node *next_upgraded;  // chain of the nodes that own a copy
};

struct plan_member {
  const char *key;
  const qels_prmtv *value;  // a value or a node, as array slots
  std::uint32_t key_length;
};

static_assert(offsetof(plan_node, head) == 0);

const plan_node *node_of(const qels_prmtv *slot) noexcept {
  return reinterpret_cast<const plan_node *>(slot);
}

enum class pass { write, print };

template <pass Pass>
class planner {
 public:
  explicit planner(const qels_library *lib) noexcept : arena_(lib) {}
  planner(const planner &) = delete;
  planner &operator=(const planner &) = delete;
  ~planner() {
    for (plan_node *node = upgraded_; node != nullptr; node = node->next_upgraded)
      qels_prmtv_free(&node->upgraded);
  }
  // Plans `value` at `indent`, nested `depth` containers deep if it is one. On success
  // stores its slot and the length of its payload (bytes or characters, marker excluded).
  bool plan(const qels_prmtv *value, std::uint32_t indent, std::uint32_t depth,
            const qels_prmtv **slot, std::uint64_t *length) noexcept {
    if (value == nullptr) return false;
    switch (raw_type(value)) {
      case QELS_TYPE_ARRAY:
        return plan_array(value, indent, depth, slot, length);
      case QELS_TYPE_OBJECT:
        return plan_object(value, indent, depth, slot, length);
      default:
        if (!is_writable(value)) return false;
        *slot = value;
        *length = Pass == pass::write ? scalar_write_length(value) : scalar_print_length(value);
        return true;
    }
  }

 private:
  // The node of a container, with the upgrade that applies to it. Not inlined, so that its
  // locals take no stack at every level of a deeply nested value.
  [[gnu::noinline]] plan_node *new_node(const qels_prmtv *value, std::uint32_t length) noexcept {
    auto *node = arena_.take_array<plan_node>(1);
    *node = plan_node{{nullptr, value->type},
                      length,
                      container_form::plain,
                      0,
                      false,
                      nullptr,
                      QELS_TYPE_NULL,
                      nullptr,
                      nullptr};
    if (value->type == QELS_TYPE_ARRAY) {
      // The copy of an array holds the widened items in their order, so widening them on the
      // way out writes the copy without making it.
      node->widen_to = upgrade_target(value);
    } else if (qels_writer_prmtv_try_upgrade(value, &node->upgraded) == QELS_OK) {
      // The copy of an object lists its members in its own dictionary's order, which only the
      // copy itself can tell.
      node->next_upgraded = upgraded_;
      upgraded_ = node;
    } else {
      node->upgraded = nullptr;
    }
    return node;
  }

  // The object whose members are written: the upgraded copy, or the value itself.
  static const qels_prmtv *members_of(const plan_node *node, const qels_prmtv *value) noexcept {
    return node->upgraded != nullptr ? node->upgraded : value;
  }

  // What an item adds to its container's length: widened items all have the target's width.
  static std::uint64_t counted_length(const plan_node *node, std::uint64_t planned) noexcept {
    if (Pass == pass::write && node->widen_to != QELS_TYPE_NULL)
      return integer_width(node->widen_to);
    return planned;
  }

  // Settles the form and the length of a container whose items have been planned.
  bool finish(plan_node *node, bool same_type, qels_prmtv_type item_type, std::uint64_t items,
              std::uint32_t indent, const qels_prmtv **slot, std::uint64_t *length) noexcept {
    if (node->widen_to != QELS_TYPE_NULL) {
      same_type = true;
      item_type = node->widen_to;
    }
    const bool counted = node->length >= qels_writer_prmtv_write_strategy_array_threshold;
    node->form = !counted    ? container_form::plain
                 : same_type ? container_form::typed
                             : container_form::counted;
    if (node->form == container_form::typed) node->item_marker = marker_of(item_type);
    std::uint64_t total = 0;
    if constexpr (Pass == pass::write) {
      total = container_write_length(node->form, node->length, items);
    } else {
      const print_length printed = container_print_length(
          node->form, node->head.type == QELS_TYPE_OBJECT, node->length, items, indent);
      total = printed.length;
      node->multiline = printed.multiline;
    }
    if (total > kLengthLimit) return false;
    *slot = &node->head;
    *length = total;
    return true;
  }

  bool plan_array(const qels_prmtv *value, std::uint32_t indent, std::uint32_t depth,
                  const qels_prmtv **slot, std::uint64_t *length) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return false;
    const std::uint32_t count = container_length(value);
    plan_node *node = new_node(value, count);
    auto *slots = arena_.take_array<const qels_prmtv *>(count);
    node->items = slots;

    // The out-parameters of the walk share one record: under AddressSanitizer every local
    // whose address is taken costs stack of its own, at every level of nesting.
    struct {
      qels_glue_array_iterator *iterator = nullptr;
      void *item = nullptr;
      std::uint64_t item_length = 0;
    } walk;
    qels_glue_array *items_glue = record_of<prmtv_array_record>(value)->glue;
    items_glue->iterate(items_glue, &walk.iterator);
    std::uint64_t items = 0;
    std::uint32_t planned = 0;
    qels_prmtv_type item_type = QELS_TYPE_NULL;
    bool same_type = true;
    bool ok = true;
    while (planned < count && walk.iterator->next(walk.iterator) == QELS_OK) {
      walk.iterator->get(walk.iterator, &walk.item);
      if (!plan(static_cast<const qels_prmtv *>(walk.item), indent + 4, depth + 1, &slots[planned],
                &walk.item_length)) {
        ok = false;
        break;
      }
      items += counted_length(node, walk.item_length);
      if (items > kLengthLimit) {
        ok = false;
        break;
      }
      const qels_prmtv_type type = slots[planned]->type;
      if (planned == 0)
        item_type = type;
      else if (type != item_type)
        same_type = false;
      ++planned;
    }
    walk.iterator->free(&walk.iterator);
    // A container that yields fewer items than it counts cannot be written consistently.
    if (!ok || planned != count) return false;
    return finish(node, same_type, item_type, items, indent, slot, length);
  }

  bool plan_object(const qels_prmtv *value, std::uint32_t indent, std::uint32_t depth,
                   const qels_prmtv **slot, std::uint64_t *length) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return false;
    const std::uint32_t count = container_length(value);
    plan_node *node = new_node(value, count);
    auto *members = arena_.take_array<plan_member>(count);
    node->items = members;

    struct {
      qels_glue_dict_iterator *iterator = nullptr;
      void *item = nullptr;
      std::uint64_t item_length = 0;
    } walk;
    qels_glue_dict *members_glue = record_of<prmtv_object_record>(members_of(node, value))->glue;
    members_glue->iterate(members_glue, &walk.iterator);
    std::uint64_t items = 0;
    std::uint32_t planned = 0;
    qels_prmtv_type item_type = QELS_TYPE_NULL;
    bool same_type = true;
    bool ok = true;
    while (planned < count && walk.iterator->next(walk.iterator) == QELS_OK) {
      plan_member &member = members[planned];
      walk.iterator->get_key_length(walk.iterator, &member.key_length);
      char *key = static_cast<char *>(arena_.take(member.key_length));
      walk.iterator->copy_key(walk.iterator, key);
      member.key = key;
      walk.iterator->get_value(walk.iterator, &walk.item);
      if (!plan(static_cast<const qels_prmtv *>(walk.item), indent + 4, depth + 1, &member.value,
                &walk.item_length)) {
        ok = false;
        break;
      }
      items += walk.item_length + (Pass == pass::write ? text_write_length(member.key_length)
                                                       : text_print_length(member.key_length));
      if (items > kLengthLimit) {
        ok = false;
        break;
      }
      const qels_prmtv_type type = member.value->type;
      if (planned == 0)
        item_type = type;
      else if (type != item_type)
        same_type = false;
      ++planned;
    }
    walk.iterator->free(&walk.iterator);
    if (!ok || planned != count) return false;
    return finish(node, same_type, item_type, items, indent, slot, length);
  }

  arena arena_;
  plan_node *upgraded_ = nullptr;
};

// ---- second pass: bytes --------------------------------------------------------------------

std::uint8_t *emit(const qels_prmtv *slot, std::uint8_t *out) noexcept;

// An item of the container, widened when the container is.
std::uint8_t *emit_item(const plan_node *node, const qels_prmtv *slot, std::uint8_t *out) noexcept {
  if (node->widen_to != QELS_TYPE_NULL) return put_widened(out, slot, node->widen_to);
  return emit(slot, out);
}

std::uint8_t *emit_header(const plan_node *node, std::uint8_t *out) noexcept {
  if (node->form == container_form::typed) {
    *out++ = '$';
    *out++ = static_cast<std::uint8_t>(node->item_marker);
  }
  if (node->form != container_form::plain) {
    *out++ = '#';
    out = put_uint(out, node->length);
  }
  return out;
}

std::uint8_t *emit_array(const plan_node *node, std::uint8_t *out) noexcept {
  out = emit_header(node, out);
  const auto *slots = static_cast<const qels_prmtv *const *>(node->items);
  if (node->form == container_form::typed) {
    for (std::uint32_t i = 0; i < node->length; ++i) out = emit_item(node, slots[i], out);
    return out;
  }
  for (std::uint32_t i = 0; i < node->length; ++i) {
    *out++ = static_cast<std::uint8_t>(marker_of(slots[i]->type));
    out = emit(slots[i], out);
  }
  if (node->form == container_form::plain) *out++ = ']';
  return out;
}

std::uint8_t *emit_object(const plan_node *node, std::uint8_t *out) noexcept {
  out = emit_header(node, out);
  const auto *members = static_cast<const plan_member *>(node->items);
  const bool typed = node->form == container_form::typed;
  for (std::uint32_t i = 0; i < node->length; ++i) {
    out = put_text(out, members[i].key_length, members[i].key);
    if (!typed) *out++ = static_cast<std::uint8_t>(marker_of(members[i].value->type));
    out = emit(members[i].value, out);
  }
  if (node->form == container_form::plain) *out++ = '}';
  return out;
}

std::uint8_t *emit(const qels_prmtv *slot, std::uint8_t *out) noexcept {
  switch (slot->type) {
    case QELS_TYPE_ARRAY:
      return emit_array(node_of(slot), out);
    case QELS_TYPE_OBJECT:
      return emit_object(node_of(slot), out);
    default:
      return write_scalar(slot, out);
  }
}

// ---- second pass: listing --------------------------------------------------------------------

char *show(const qels_prmtv *slot, char *out, std::uint32_t indent) noexcept;

char *show_header(const plan_node *node, char *out) noexcept {
  if (node->form == container_form::typed) {
    out = put_token(out, '$');
    out = put_token(out, node->item_marker);
  }
  if (node->form != container_form::plain) {
    out = put_token(out, '#');
    out = put_uint_tokens(out, node->length);
  }
  return out;
}

char *show_array(const plan_node *node, char *out, std::uint32_t indent) noexcept {
  out = show_header(node, out);
  const auto *slots = static_cast<const qels_prmtv *const *>(node->items);
  const bool typed = node->form == container_form::typed;
  for (std::uint32_t i = 0; i < node->length; ++i) {
    if (node->multiline) out = put_line_break(out, indent + 4);
    if (!typed) out = put_token(out, marker_of(slots[i]->type));
    out = show(slots[i], out, indent + 4);
  }
  if (node->multiline) out = put_line_break(out, indent);
  return put_token(out, ']');
}

char *show_object(const plan_node *node, char *out, std::uint32_t indent) noexcept {
  out = show_header(node, out);
  const auto *members = static_cast<const plan_member *>(node->items);
  const bool typed = node->form == container_form::typed;
  for (std::uint32_t i = 0; i < node->length; ++i) {
    if (node->multiline) out = put_line_break(out, indent + 4);
    out = put_text_tokens(out, members[i].key_length, members[i].key);
    if (!typed) out = put_token(out, marker_of(members[i].value->type));
    out = show(members[i].value, out, indent + 4);
  }
  if (node->multiline) out = put_line_break(out, indent);
  return put_token(out, '}');
}

char *show(const qels_prmtv *slot, char *out, std::uint32_t indent) noexcept {
  switch (slot->type) {
    case QELS_TYPE_ARRAY:
      return show_array(node_of(slot), out, indent);
    case QELS_TYPE_OBJECT:
      return show_object(node_of(slot), out, indent);
    default:
      return print_scalar(slot, out);
  }
}

}  // namespace

qels_result write_value(qels_writer *writer, const qels_prmtv *value) noexcept {
  const qels_library *lib = writer->lib;
  planner<pass::write> plan(lib);
  const qels_prmtv *slot = nullptr;
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &slot, &payload) || payload + 1 > kLengthLimit) return QELS_ERROR;

  const auto length = static_cast<std::uint32_t>(payload + 1);
  auto *buffer = static_cast<std::uint8_t *>(alloc_bytes(lib, length));
  buffer[0] = static_cast<std::uint8_t>(marker_of(value->type));
  [[maybe_unused]] const std::uint8_t *end = emit(slot, buffer + 1);
  assert(end == buffer + length);
  writer->context->would_write(writer->context, buffer, length);
  free_block(lib, buffer);
  return QELS_OK;
}

qels_result print_value(qels_writer *writer, const qels_prmtv *value) noexcept {
  const qels_library *lib = writer->lib;
  planner<pass::print> plan(lib);
  const qels_prmtv *slot = nullptr;
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &slot, &payload) || payload + 3 > kLengthLimit) return QELS_ERROR;

  const auto length = static_cast<std::uint32_t>(payload + 3);
  auto *buffer = static_cast<char *>(alloc_bytes(lib, length));
  put_token(buffer, marker_of(value->type));
  [[maybe_unused]] const char *end = show(slot, buffer + 3, 0);
  assert(end == buffer + length);
  writer->context->would_print(writer->context, buffer, length);
  free_block(lib, buffer);
  return QELS_OK;
}

}  // namespace qels::internal::writer
