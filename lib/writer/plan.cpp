// qels_writer_write and qels_writer_print: a first pass settles every container's form and
// sums the exact output length in 64 bits, a second pass fills one buffer of that length.
//
// The first pass keeps what the second needs in a plan: one small record per container, in
// the order the containers are met, with its count and form. The second pass walks the value
// again and takes the records in the same order. Containers of the default glue are read
// twice, which costs nothing observable; any other container is walked only once, by the
// first pass, which keeps its items (and keys) in a table for the second, so that its glue
// sees exactly one walk. The same holds for the upgraded copy that replaces an object.
// Tables and key copies are bump-allocated from a few blocks obtained through the library,
// and released together.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/alloc.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/writer_format.hpp"
#include "internal/writer_plan.hpp"
#include "internal/writer_upgrade.hpp"
#include "internal/writer_walk.hpp"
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

// A contiguous array of plan entries that grows through the library.
template <typename T>
class growing_array {
 public:
  explicit growing_array(const qels_library *lib) noexcept : lib_(lib) {}
  growing_array(const growing_array &) = delete;
  growing_array &operator=(const growing_array &) = delete;
  ~growing_array() {
    if (items_ != nullptr) free_block(lib_, items_);
  }

  // The index of a new entry, value-initialised.
  std::uint32_t push() noexcept {
    if (size_ == capacity_) grow();
    items_[size_] = T{};
    return size_++;
  }
  T &operator[](std::uint32_t index) noexcept { return items_[index]; }
  const T &operator[](std::uint32_t index) const noexcept { return items_[index]; }
  std::uint32_t size() const noexcept { return size_; }
  const T *data() const noexcept { return items_; }

 private:
  [[gnu::noinline]] void grow() noexcept {
    const std::uint64_t capacity = capacity_ == 0 ? 256 : std::uint64_t{capacity_} * 2;
    if (capacity > UINT32_MAX) out_of_memory();
    T *items = alloc_array<T>(lib_, capacity);
    if (size_ != 0) std::memcpy(static_cast<void *>(items), items_, size_ * sizeof(T));
    if (items_ != nullptr) free_block(lib_, items_);
    items_ = items;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  const qels_library *lib_;
  T *items_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// What the second pass needs of a container.
struct container_plan {
  std::uint32_t length;
  container_form form;
  char item_marker;  // the shared marker of the typed form
  // Arrays: the integer type every item is widened to, as in the copy that the upgrade
  // strategies would make; QELS_TYPE_NULL when the items are written as they are.
  std::uint8_t widen_to;
  bool multiline;
  bool has_table;  // the next entry of the tables holds the items
};

// A member of an object kept for the second pass.
struct plan_member {
  const char *key;
  const qels_prmtv *value;
  std::uint32_t key_length;
};

// The items of a container that the second pass must not walk itself.
struct container_table {
  qels_prmtv *upgraded;  // objects: the upgraded copy written instead of the value, owned
  const void *items;     // const qels_prmtv *[length] or plan_member[length]; null: walk `upgraded`
};

// Where the second pass stands in the plan.
struct plan_cursor {
  const container_plan *records;
  const container_table *tables;
  std::uint32_t next_record = 0;
  std::uint32_t next_table = 0;

  const container_plan &take_record() noexcept { return records[next_record++]; }
  const container_table &take_table() noexcept { return tables[next_table++]; }
};

enum class pass { write, print };

// While the items of one container are planned: the sum of their lengths, the type of the
// first, and whether every other has that type.
struct items_summary {
  std::uint64_t length = 0;
  qels_prmtv_type item_type = QELS_TYPE_NULL;
  bool same_type = true;

  void note_type(std::uint32_t index, qels_prmtv_type type) noexcept {
    if (index == 0)
      item_type = type;
    else if (type != item_type)
      same_type = false;
  }
};

template <pass Pass>
class planner {
 public:
  explicit planner(const qels_library *lib) noexcept : arena_(lib), records_(lib), tables_(lib) {}
  planner(const planner &) = delete;
  planner &operator=(const planner &) = delete;
  ~planner() {
    for (std::uint32_t i = 0; i < tables_.size(); ++i)
      if (tables_[i].upgraded != nullptr) qels_prmtv_free(&tables_[i].upgraded);
  }

  // Plans `value` at `indent`, nested `depth` containers deep if it is one. On success
  // stores the length of its payload (bytes or characters, marker excluded). Inlined into the
  // item loops, so that the many values that are not containers cost no call.
  [[gnu::always_inline]] bool plan(const qels_prmtv *value, std::uint32_t indent,
                                   std::uint32_t depth, std::uint64_t *length) noexcept {
    if (value == nullptr) return false;
    switch (raw_type(value)) {
      case QELS_TYPE_ARRAY:
        return plan_array(value, indent, depth, length);
      case QELS_TYPE_OBJECT:
        return plan_object(value, indent, depth, length);
      default:
        if (!is_writable(value)) return false;
        *length = Pass == pass::write ? scalar_write_length(value) : scalar_print_length(value);
        return true;
    }
  }

  plan_cursor cursor() const noexcept { return {records_.data(), tables_.data()}; }

 private:
  // Whether qels_writer_prmtv_try_upgrade may take the object. A default dictionary is asked
  // first without the copy, which most objects do not get; any other is handed over at once,
  // so that its operations are called exactly as the upgrade calls them.
  static bool may_upgrade_object(const qels_prmtv *value) noexcept {
    if (default_dict_state(record_of<prmtv_object_record>(value)->glue) == nullptr) return true;
    return upgrade_target(value) != QELS_TYPE_NULL;
  }

  // The upgraded copy of an object, or null. Not inlined, so that its locals take no stack at
  // every level of a deeply nested value.
  [[gnu::noinline]] static qels_prmtv *upgraded_object(const qels_prmtv *value) noexcept {
    qels_prmtv *copy = nullptr;
    if (may_upgrade_object(value) && qels_writer_prmtv_try_upgrade(value, &copy) == QELS_OK)
      return copy;
    return nullptr;
  }

  // What an item adds to its array's length: widened items all have the target's width.
  static std::uint64_t counted_length(qels_prmtv_type widen_to, std::uint64_t planned) noexcept {
    if (Pass == pass::write && widen_to != QELS_TYPE_NULL) return integer_width(widen_to);
    return planned;
  }

  // Settles the form and the length of a container whose items have been planned.
  bool finish(std::uint32_t index, bool is_object, const items_summary &items, std::uint32_t indent,
              std::uint64_t *length) noexcept {
    container_plan &record = records_[index];
    bool same_type = items.same_type;
    qels_prmtv_type item_type = items.item_type;
    if (record.widen_to != QELS_TYPE_NULL) {
      same_type = true;
      item_type = static_cast<qels_prmtv_type>(record.widen_to);
    }
    const bool counted = record.length >= qels_writer_prmtv_write_strategy_array_threshold;
    record.form = !counted    ? container_form::plain
                  : same_type ? container_form::typed
                              : container_form::counted;
    if (record.form == container_form::typed) record.item_marker = marker_of(item_type);
    std::uint64_t total = 0;
    if constexpr (Pass == pass::write) {
      total = container_write_length(record.form, record.length, items.length);
    } else {
      const print_length printed =
          container_print_length(record.form, is_object, record.length, items.length, indent);
      total = printed.length;
      record.multiline = printed.multiline;
    }
    if (total > kLengthLimit) return false;
    *length = total;
    return true;
  }

  // The record of a container, and the table entry when `has_table`.
  std::uint32_t new_record(std::uint32_t length, bool has_table, qels_prmtv *upgraded,
                           const void *items) noexcept {
    const std::uint32_t index = records_.push();
    records_[index].length = length;
    records_[index].has_table = has_table;
    if (has_table) tables_[tables_.push()] = container_table{upgraded, items};
    return index;
  }

  [[gnu::noinline]] bool plan_array(const qels_prmtv *value, std::uint32_t indent,
                                    std::uint32_t depth, std::uint64_t *length) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return false;
    const std::uint32_t count = container_length(value);
    qels_glue_array *glue = record_of<prmtv_array_record>(value)->glue;
    const qels_glue_array_array *state = default_array_state(glue);
    // Other glue is asked for its length again, as the upgrade always asks it.
    const auto widen_to = static_cast<std::uint8_t>(state != nullptr ? upgrade_target(value, count)
                                                                     : upgrade_target(value));
    const qels_prmtv **table =
        state != nullptr ? nullptr : arena_.take_array<const qels_prmtv *>(count);
    const std::uint32_t index = new_record(count, state == nullptr, nullptr, table);
    records_[index].widen_to = widen_to;
    if (state != nullptr)
      return plan_items<direct_array_walk>(state, index, table, indent, depth, length);
    return plan_items<glue_array_walk>(glue, index, table, indent, depth, length);
  }

  // The walk's locals share one record: under AddressSanitizer every local whose address is
  // taken costs stack of its own, at every level of nesting.
  template <typename Walk>
  struct walk_state {
    Walk walk;
    items_summary items;
    std::uint64_t item_length = 0;
    const qels_prmtv *item = nullptr;
  };

  // Plans the items of an array, keeping them in `table` when there is one, then settles the
  // array; false when an item is refused, when the lengths overflow, or when the array yields
  // fewer items than it counts (it cannot be written consistently).
  template <typename Walk, typename Source>
  bool plan_items(Source source, std::uint32_t index, const qels_prmtv **table,
                  std::uint32_t indent, std::uint32_t depth, std::uint64_t *length) noexcept {
    walk_state<Walk> w{Walk(source), {}, 0, nullptr};
    const std::uint32_t count = records_[index].length;
    const auto widen_to = static_cast<qels_prmtv_type>(records_[index].widen_to);
    std::uint32_t planned = 0;
    while (planned < count && w.walk.next(&w.item)) {
      if (table != nullptr) table[planned] = w.item;
      if (!plan(w.item, indent + 4, depth + 1, &w.item_length)) return false;
      w.items.length += counted_length(widen_to, w.item_length);
      if (w.items.length > kLengthLimit) return false;
      w.items.note_type(planned, w.item->type);
      ++planned;
    }
    return planned == count && finish(index, false, w.items, indent, length);
  }

  [[gnu::noinline]] bool plan_object(const qels_prmtv *value, std::uint32_t indent,
                                     std::uint32_t depth, std::uint64_t *length) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return false;
    const std::uint32_t count = container_length(value);
    qels_prmtv *upgraded = upgraded_object(value);
    qels_glue_dict *glue =
        record_of<prmtv_object_record>(upgraded != nullptr ? upgraded : value)->glue;
    const qels_glue_dict_list *state = default_dict_state(glue);
    plan_member *table = state != nullptr ? nullptr : arena_.take_array<plan_member>(count);
    const std::uint32_t index =
        new_record(count, state == nullptr || upgraded != nullptr, upgraded, table);
    if (state != nullptr)
      return plan_members<direct_dict_walk>(state, index, table, indent, depth, length);
    return plan_members<glue_dict_walk>(glue, index, table, indent, depth, length);
  }

  template <typename Walk, typename Source>
  bool plan_members(Source source, std::uint32_t index, plan_member *table, std::uint32_t indent,
                    std::uint32_t depth, std::uint64_t *length) noexcept {
    walk_state<Walk> w{Walk(source), {}, 0, nullptr};
    const std::uint32_t count = records_[index].length;
    std::uint32_t planned = 0;
    while (planned < count && w.walk.next()) {
      const std::uint32_t key_length = w.walk.key_length();
      char *storage = nullptr;
      if constexpr (Walk::kKeyNeedsStorage) storage = static_cast<char *>(arena_.take(key_length));
      const char *key = w.walk.key(storage);
      w.item = w.walk.value();
      if constexpr (Walk::kKeyNeedsStorage) table[planned] = plan_member{key, w.item, key_length};
      if (!plan(w.item, indent + 4, depth + 1, &w.item_length)) return false;
      w.items.length += w.item_length + (Pass == pass::write ? text_write_length(key_length)
                                                             : text_print_length(key_length));
      if (w.items.length > kLengthLimit) return false;
      w.items.note_type(planned, w.item->type);
      ++planned;
    }
    return planned == count && finish(index, true, w.items, indent, length);
  }

  arena arena_;
  growing_array<container_plan> records_;
  growing_array<container_table> tables_;
};

// The second passes walk the items of a container as the first pass left them: from its table,
// or straight from the default glue (of the value, or of its upgraded copy).

// Calls each(item) for the items of an array.
template <typename Each>
void for_each_item(const qels_prmtv *value, const container_plan &record, plan_cursor *cursor,
                   Each each) noexcept {
  if (record.has_table) {
    const auto *table = static_cast<const qels_prmtv *const *>(cursor->take_table().items);
    for (std::uint32_t i = 0; i < record.length; ++i) each(table[i]);
    return;
  }
  const auto *state = default_array_state(record_of<prmtv_array_record>(value)->glue);
  void *const *items = state->items;
  for (std::uint32_t i = 0; i < record.length; ++i) each(static_cast<const qels_prmtv *>(items[i]));
}

// Calls each(key_length, key, value) for the members of an object.
template <typename Each>
void for_each_member(const qels_prmtv *value, const container_plan &record, plan_cursor *cursor,
                     Each each) noexcept {
  const qels_prmtv *source = value;
  if (record.has_table) {
    const container_table &table = cursor->take_table();
    if (table.items != nullptr) {
      const auto *members = static_cast<const plan_member *>(table.items);
      for (std::uint32_t i = 0; i < record.length; ++i)
        each(members[i].key_length, members[i].key, members[i].value);
      return;
    }
    source = table.upgraded;
  }
  direct_dict_walk walk(default_dict_state(record_of<prmtv_object_record>(source)->glue));
  for (std::uint32_t i = 0; i < record.length && walk.next(); ++i)
    each(walk.key_length(), walk.key(nullptr), walk.value());
}

// ---- second pass: bytes --------------------------------------------------------------------

[[gnu::noinline]] std::uint8_t *emit_array(const qels_prmtv *value, std::uint8_t *out,
                                           plan_cursor *cursor) noexcept;
[[gnu::noinline]] std::uint8_t *emit_object(const qels_prmtv *value, std::uint8_t *out,
                                            plan_cursor *cursor) noexcept;

// Inlined into the item loops, as plan is.
[[gnu::always_inline]] inline std::uint8_t *emit(const qels_prmtv *value, std::uint8_t *out,
                                                 plan_cursor *cursor) noexcept {
  switch (value->type) {
    case QELS_TYPE_ARRAY:
      return emit_array(value, out, cursor);
    case QELS_TYPE_OBJECT:
      return emit_object(value, out, cursor);
    default:
      return write_scalar(value, out);
  }
}

std::uint8_t *emit_header(const container_plan &record, std::uint8_t *out) noexcept {
  if (record.form == container_form::typed) {
    *out++ = '$';
    *out++ = static_cast<std::uint8_t>(record.item_marker);
  }
  if (record.form != container_form::plain) {
    *out++ = '#';
    out = put_uint(out, record.length);
  }
  return out;
}

std::uint8_t *emit_array(const qels_prmtv *value, std::uint8_t *out, plan_cursor *cursor) noexcept {
  const container_plan &record = cursor->take_record();
  out = emit_header(record, out);
  if (record.widen_to != QELS_TYPE_NULL) {
    const auto target = static_cast<qels_prmtv_type>(record.widen_to);
    for_each_item(value, record, cursor,
                  [&](const qels_prmtv *item) { out = put_widened(out, item, target); });
  } else if (record.form == container_form::typed) {
    for_each_item(value, record, cursor,
                  [&](const qels_prmtv *item) { out = emit(item, out, cursor); });
  } else {
    for_each_item(value, record, cursor, [&](const qels_prmtv *item) {
      *out++ = static_cast<std::uint8_t>(marker_of(item->type));
      out = emit(item, out, cursor);
    });
  }
  if (record.form == container_form::plain) *out++ = ']';
  return out;
}

std::uint8_t *emit_object(const qels_prmtv *value, std::uint8_t *out,
                          plan_cursor *cursor) noexcept {
  const container_plan &record = cursor->take_record();
  out = emit_header(record, out);
  const bool typed = record.form == container_form::typed;
  for_each_member(value, record, cursor,
                  [&](std::uint32_t key_length, const char *key, const qels_prmtv *member) {
                    out = put_text(out, key_length, key);
                    if (!typed) *out++ = static_cast<std::uint8_t>(marker_of(member->type));
                    out = emit(member, out, cursor);
                  });
  if (record.form == container_form::plain) *out++ = '}';
  return out;
}

// ---- one pass, for values of default containers only -------------------------------------

// Most values are built of the default glue throughout. For them the bytes can be written in
// a single walk, the form of each container being settled from the types of its items before
// they are written, into a buffer that grows. Whatever this walk cannot do exactly as the plan
// does (a container of other glue, an object that the upgrade copies, a text long enough that
// its length must be checked before it is read, an output near the 32-bit limit) sends the
// whole value to the plan instead; up to that point nothing observable has happened.
class direct_writer {
 public:
  enum class outcome { written, refused, unsuitable };

  // `expected_length`: about how many bytes the value will take (0: no idea).
  direct_writer(const qels_library *lib, std::uint64_t expected_length) noexcept
      : lib_(lib), first_capacity_(expected_length + expected_length / 8) {}
  direct_writer(const direct_writer &) = delete;
  direct_writer &operator=(const direct_writer &) = delete;
  ~direct_writer() {
    if (buffer_ != nullptr) free_block(lib_, buffer_);
  }

  outcome write(const qels_prmtv *value) noexcept {
    const outcome result = item(value, 1, true);
    if (result == outcome::written && used_ > kLengthLimit) return outcome::unsuitable;
    return result;
  }
  const std::uint8_t *bytes() const noexcept { return buffer_; }
  std::uint32_t length() const noexcept { return static_cast<std::uint32_t>(used_); }

 private:
  // Texts longer than this are left to the plan, which checks every length before it reads.
  static constexpr std::uint32_t kLongestText = 1024 * 1024;
  // The most bytes a header or a fixed-width scalar takes: $, marker, #, L, eight bytes.
  static constexpr std::uint64_t kLargestPiece = 12;

  std::uint8_t *room(std::uint64_t size) noexcept {
    if (used_ + size > capacity_) grow(used_ + size);
    return buffer_ + used_;
  }
  void advance(const std::uint8_t *end) noexcept { used_ = end - buffer_; }
  void put_byte(char byte) noexcept {
    *room(1) = static_cast<std::uint8_t>(byte);
    ++used_;
  }

  // Starts with the expected length and some room to spare, then grows fourfold: large
  // outputs take few blocks and few copies.
  [[gnu::noinline]] void grow(std::uint64_t needed) noexcept {
    std::uint64_t capacity =
        capacity_ == 0 ? std::max<std::uint64_t>(16 * 1024, first_capacity_) : capacity_ * 4;
    if (capacity < needed) capacity = needed;
    auto *buffer = static_cast<std::uint8_t *>(alloc_bytes(lib_, capacity));
    if (used_ != 0) std::memcpy(buffer, buffer_, used_);
    if (buffer_ != nullptr) free_block(lib_, buffer_);
    buffer_ = buffer;
    capacity_ = capacity;
  }

  // An item, with its marker in front when `marked`.
  [[gnu::always_inline]] outcome item(const qels_prmtv *value, std::uint32_t depth,
                                      bool marked) noexcept {
    if (value == nullptr) return outcome::refused;
    const std::uint32_t type = raw_type(value);
    if (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT) {
      if (marked) put_byte(marker_of(value->type));
      return type == QELS_TYPE_ARRAY ? array(value, depth) : object(value, depth);
    }
    if (!is_writable(value)) return outcome::refused;
    std::uint64_t size = kLargestPiece;
    if (type == QELS_TYPE_STR || type == QELS_TYPE_HPN) {
      if (text_of(value)->length > kLongestText) return outcome::unsuitable;
      size += text_of(value)->length;
    }
    std::uint8_t *out = room(size);
    if (marked) *out++ = static_cast<std::uint8_t>(marker_of(value->type));
    advance(write_scalar(value, out));
    return outcome::written;
  }

  // The form of a container from its count and the types of its items.
  struct header {
    container_form form;
    char item_marker;
  };
  template <typename Types>
  static header header_of(std::uint32_t count, Types types) noexcept {
    if (count < qels_writer_prmtv_write_strategy_array_threshold) return {container_form::plain, 0};
    const std::uint32_t type = types.first();
    // An item that is no value, or of no type, is refused when its turn comes.
    if (type > QELS_TYPE_OBJECT) return {container_form::counted, 0};
    for (std::uint32_t i = 1; i < count; ++i)
      if (types.at(i) != type) return {container_form::counted, 0};
    return {container_form::typed, marker_of(static_cast<qels_prmtv_type>(type))};
  }
  static std::uint32_t type_or_none(const void *item) noexcept {
    return item == nullptr ? UINT32_MAX : raw_type(static_cast<const qels_prmtv *>(item));
  }

  void put_header(const header &h, std::uint32_t count) noexcept {
    std::uint8_t *out = room(kLargestPiece);
    if (h.form == container_form::typed) {
      *out++ = '$';
      *out++ = static_cast<std::uint8_t>(h.item_marker);
    }
    if (h.form != container_form::plain) {
      *out++ = '#';
      out = put_uint(out, count);
    }
    advance(out);
  }

  [[gnu::noinline]] outcome array(const qels_prmtv *value, std::uint32_t depth) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return outcome::refused;
    const qels_glue_array_array *state =
        default_array_state(record_of<prmtv_array_record>(value)->glue);
    if (state == nullptr) return outcome::unsuitable;
    const std::uint32_t count = state->length;
    void *const *items = state->items;
    const qels_prmtv_type widen_to = upgrade_target(value, count);
    struct slot_types {
      void *const *items;
      std::uint32_t first() const noexcept { return type_or_none(items[0]); }
      std::uint32_t at(std::uint32_t i) const noexcept { return type_or_none(items[i]); }
    };
    const header h = widen_to != QELS_TYPE_NULL ? header{container_form::typed, marker_of(widen_to)}
                                                : header_of(count, slot_types{items});
    put_header(h, count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto *entry = static_cast<const qels_prmtv *>(items[i]);
      if (widen_to != QELS_TYPE_NULL) {
        advance(put_widened(room(8), entry, widen_to));
        continue;
      }
      const outcome result = item(entry, depth + 1, h.form != container_form::typed);
      if (result != outcome::written) return result;
    }
    if (h.form == container_form::plain) put_byte(']');
    return outcome::written;
  }

  [[gnu::noinline]] outcome object(const qels_prmtv *value, std::uint32_t depth) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return outcome::refused;
    const qels_glue_dict_list *state =
        default_dict_state(record_of<prmtv_object_record>(value)->glue);
    if (state == nullptr) return outcome::unsuitable;
    const std::uint32_t count = state->length;
    if (upgrade_target(value, count) != QELS_TYPE_NULL) return outcome::unsuitable;
    // The types of the members, in order, as long as the list has them.
    struct member_types {
      const qels_glue_dict_list_item *sentinel;
      mutable const qels_glue_dict_list_item *current;
      std::uint32_t first() const noexcept {
        current = sentinel->next;
        return current == sentinel ? UINT32_MAX : type_or_none(current->value);
      }
      std::uint32_t at(std::uint32_t) const noexcept {
        current = current == sentinel ? sentinel : current->next;
        return current == sentinel ? UINT32_MAX : type_or_none(current->value);
      }
    };
    const header h = header_of(count, member_types{state->sentinel, nullptr});
    put_header(h, count);
    direct_dict_walk walk(state);
    std::uint32_t written = 0;
    for (; written < count && walk.next(); ++written) {
      const std::uint32_t key_length = walk.key_length();
      if (key_length > kLongestText) return outcome::unsuitable;
      advance(put_text(room(kLargestPiece + key_length), key_length, walk.key(nullptr)));
      const outcome result = item(walk.value(), depth + 1, h.form != container_form::typed);
      if (result != outcome::written) return result;
    }
    // A dictionary that yields fewer members than it counts cannot be written consistently.
    if (written != count) return outcome::refused;
    if (h.form == container_form::plain) put_byte('}');
    return outcome::written;
  }

  const qels_library *lib_;
  std::uint64_t first_capacity_;
  std::uint8_t *buffer_ = nullptr;
  std::uint64_t used_ = 0;
  std::uint64_t capacity_ = 0;
};

// ---- second pass: listing --------------------------------------------------------------------

[[gnu::noinline]] char *show_array(const qels_prmtv *value, char *out, std::uint32_t indent,
                                   plan_cursor *cursor) noexcept;
[[gnu::noinline]] char *show_object(const qels_prmtv *value, char *out, std::uint32_t indent,
                                    plan_cursor *cursor) noexcept;

[[gnu::always_inline]] inline char *show(const qels_prmtv *value, char *out, std::uint32_t indent,
                                         plan_cursor *cursor) noexcept {
  switch (value->type) {
    case QELS_TYPE_ARRAY:
      return show_array(value, out, indent, cursor);
    case QELS_TYPE_OBJECT:
      return show_object(value, out, indent, cursor);
    default:
      return print_scalar(value, out);
  }
}

char *show_header(const container_plan &record, char *out) noexcept {
  if (record.form == container_form::typed) {
    out = put_token(out, '$');
    out = put_token(out, record.item_marker);
  }
  if (record.form != container_form::plain) {
    out = put_token(out, '#');
    out = put_uint_tokens(out, record.length);
  }
  return out;
}

char *show_array(const qels_prmtv *value, char *out, std::uint32_t indent,
                 plan_cursor *cursor) noexcept {
  const container_plan &record = cursor->take_record();
  out = show_header(record, out);
  const bool typed = record.form == container_form::typed;
  for_each_item(value, record, cursor, [&](const qels_prmtv *item) {
    if (record.multiline) out = put_line_break(out, indent + 4);
    if (!typed) out = put_token(out, marker_of(item->type));
    out = show(item, out, indent + 4, cursor);
  });
  if (record.multiline) out = put_line_break(out, indent);
  return put_token(out, ']');
}

char *show_object(const qels_prmtv *value, char *out, std::uint32_t indent,
                  plan_cursor *cursor) noexcept {
  const container_plan &record = cursor->take_record();
  out = show_header(record, out);
  const bool typed = record.form == container_form::typed;
  for_each_member(value, record, cursor,
                  [&](std::uint32_t key_length, const char *key, const qels_prmtv *member) {
                    if (record.multiline) out = put_line_break(out, indent + 4);
                    out = put_text_tokens(out, key_length, key);
                    if (!typed) out = put_token(out, marker_of(member->type));
                    out = show(member, out, indent + 4, cursor);
                  });
  if (record.multiline) out = put_line_break(out, indent);
  return put_token(out, '}');
}

}  // namespace

qels_result write_value(qels_writer *writer, const qels_prmtv *value) noexcept {
  const qels_library *lib = writer->lib;
  {
    writer_record *record = writer_record_of(writer);
    direct_writer direct(lib, record->last_write_length);
    switch (direct.write(value)) {
      case direct_writer::outcome::written:
        record->last_write_length = direct.length();
        writer->context->would_write(writer->context, direct.bytes(), direct.length());
        return QELS_OK;
      case direct_writer::outcome::refused:
        return QELS_ERROR;
      case direct_writer::outcome::unsuitable:
        break;
    }
  }
  planner<pass::write> plan(lib);
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &payload) || payload + 1 > kLengthLimit) return QELS_ERROR;

  const auto length = static_cast<std::uint32_t>(payload + 1);
  auto *buffer = static_cast<std::uint8_t *>(alloc_bytes(lib, length));
  buffer[0] = static_cast<std::uint8_t>(marker_of(value->type));
  plan_cursor cursor = plan.cursor();
  [[maybe_unused]] const std::uint8_t *end = emit(value, buffer + 1, &cursor);
  assert(end == buffer + length);
  writer->context->would_write(writer->context, buffer, length);
  free_block(lib, buffer);
  return QELS_OK;
}

qels_result print_value(qels_writer *writer, const qels_prmtv *value) noexcept {
  const qels_library *lib = writer->lib;
  planner<pass::print> plan(lib);
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &payload) || payload + 3 > kLengthLimit) return QELS_ERROR;

  const auto length = static_cast<std::uint32_t>(payload + 3);
  auto *buffer = static_cast<char *>(alloc_bytes(lib, length));
  put_token(buffer, marker_of(value->type));
  plan_cursor cursor = plan.cursor();
  [[maybe_unused]] const char *end = show(value, buffer + 3, 0, &cursor);
  assert(end == buffer + length);
  writer->context->would_print(writer->context, buffer, length);
  free_block(lib, buffer);
  return QELS_OK;
}

}  // namespace qels::internal::writer
