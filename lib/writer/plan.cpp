// The plan: how qels_writer_print lists any value and how qels_writer_write writes a value that
// the one walk (one_walk.cpp) cannot. A first pass settles every container's form and sums
// the exact output length in 64 bits; a second pass, the walk of emit.hpp, fills one buffer of
// that length.
//
// The first pass keeps what the second needs in a plan: one small record per container, in
// the order the containers are met, with its count and form. The second pass walks the value
// again and takes the records in the same order. Containers of the default glue are read
// twice, which costs nothing observable; any other container is walked only once, by the
// first pass, which keeps its items (and keys) in a table for the second, so that its glue
// sees exactly one walk. The same holds for the upgraded copy that replaces an object.
// Tables and key copies are bump-allocated from a few blocks obtained through the library
// (arena.hpp), and released together.

#include <cassert>
#include <cstdint>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/glue.h"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/arena.hpp"
#include "writer/emit.hpp"
#include "writer/form.hpp"
#include "writer/format.hpp"
#include "writer/paths.hpp"
#include "writer/sinks.hpp"
#include "writer/upgrade.hpp"
#include "writer/walk.hpp"

namespace qels::internal::writer {
namespace {

// ---- first pass: the exact length ----------------------------------------------------------

// What the second pass needs of a container.
struct container_plan {
  std::uint32_t length;
  container_header header;
  // Arrays: the integer type every item is widened to, as in the copy that the upgrade
  // strategies would make; QELS_TYPE_NULL when the items are written as they are.
  std::uint8_t widen_to;
  bool multiline;
  bool has_table;  // the next entry of the tables holds the items
  bool uniform;    // a uniform array (walk.hpp): its count and its one item are all there is
  bool packed;     // a packed array whose numbers are its items (init_packed_array)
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
  const void *items;  // const void *[length] (items) or plan_member[length]; null: walk `upgraded`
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

// `Limit` is the longest output the plan accepts, for every container and for the whole.
template <pass Pass, std::uint64_t Limit = kLengthLimit>
class planner {
 public:
  explicit planner(const qels_library *lib) noexcept : arena_(lib), records_(lib), tables_(lib) {}
  planner(const planner &) = delete;
  planner &operator=(const planner &) = delete;
  ~planner() {
    for (std::uint32_t i = 0; i < tables_.size(); ++i)
      if (tables_[i].upgraded != nullptr) must(qels_prmtv_free(&tables_[i].upgraded));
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
  [[gnu::always_inline]] bool finish(std::uint32_t index, bool is_object,
                                     const items_summary &items, std::uint32_t indent,
                                     std::uint64_t *length) noexcept {
    container_plan &record = records_[index];
    record.header =
        decide_form(record.length, static_cast<qels_prmtv_type>(record.widen_to),
                    [&items] { return items.same_type ? marker_of(items.item_type) : '\0'; });
    const container_form form = record.header.form;
    std::uint64_t total = 0;
    if constexpr (Pass == pass::write) {
      total = container_write_length(form, record.length, items.length);
    } else {
      const print_length printed =
          container_print_length(form, is_object, record.length, items.length, indent);
      total = printed.length;
      record.multiline = printed.multiline;
    }
    if (total > Limit) return false;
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
    qels_glue_array *glue = record_of<prmtv_array_record>(value)->glue;
    const qels_glue_array_array *state = default_array_state(glue);
    if (state == nullptr) {
      if (const uniform_array_state *uniform = uniform_array_state_of(glue))
        return plan_uniform_array(uniform, indent, depth, length);
      if (const packed_array_state *packed = packed_numbers_state(glue))
        return plan_packed_array(packed, indent, length);
    }
    const std::uint32_t count = container_length(value);
    // Other glue is asked for its length again, as the upgrade always asks it.
    const auto widen_to = static_cast<std::uint8_t>(state != nullptr ? upgrade_target(value, count)
                                                                     : upgrade_target(value));
    const void **table = state != nullptr ? nullptr : arena_.take_array<const void *>(count);
    const std::uint32_t index = new_record(count, state == nullptr, nullptr, table);
    records_[index].widen_to = widen_to;
    if (state != nullptr)
      return plan_items<direct_array_walk>(state, index, table, indent, depth, length);
    return plan_items<glue_array_walk>(glue, index, table, indent, depth, length);
  }

  // A uniform array without a walk: its one item, planned once, stands for all of them. No
  // integer upgrade widens it, and no table is kept: the second pass reads the array again.
  bool plan_uniform_array(const uniform_array_state *uniform, std::uint32_t indent,
                          std::uint32_t depth, std::uint64_t *length) noexcept {
    const std::uint32_t count = uniform->length;
    const std::uint32_t index = new_record(count, false, nullptr, nullptr);
    records_[index].uniform = true;
    items_summary items;
    if (count != 0) {
      const auto *item = static_cast<const qels_prmtv *>(uniform->item);
      std::uint64_t item_length = 0;
      if (!plan(item, indent + 4, depth + 1, &item_length)) return false;
      items.length = item_length * count;  // a shared constant's payload: none
      items.note_type(0, item->type);
    }
    return finish(index, false, items, indent, length);
  }

  // A packed array from its numbers, without records: every number has the width of its type
  // in the bytes, and in the listing the length of its own token. No integer upgrade widens it
  // (its items have one type), and no table is kept: the second pass reads the numbers again.
  bool plan_packed_array(const packed_array_state *packed, std::uint32_t indent,
                         std::uint64_t *length) noexcept {
    const std::uint32_t count = packed->length;
    const std::uint32_t index = new_record(count, false, nullptr, nullptr);
    records_[index].packed = true;
    items_summary items;
    if (count != 0) items.note_type(0, static_cast<qels_prmtv_type>(packed->type));
    if constexpr (Pass == pass::write) {
      items.length = std::uint64_t{count} * packed_width(packed->type);
    } else {
      with_number_type(packed->type, [&](auto zero) {
        using T = decltype(zero);
        const T *numbers = static_cast<const T *>(numbers_of(packed->block));
        number_record record;
        for (std::uint32_t i = 0; i < count; ++i)
          items.length += scalar_print_length(record.hold(packed->type, numbers[i]));
      });
    }
    return finish(index, false, items, indent, length);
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
  bool plan_items(Source source, std::uint32_t index, const void **table, std::uint32_t indent,
                  std::uint32_t depth, std::uint64_t *length) noexcept {
    walk_state<Walk> w{Walk(source), {}, 0, nullptr};
    const std::uint32_t count = records_[index].length;
    const auto widen_to = static_cast<qels_prmtv_type>(records_[index].widen_to);
    std::uint32_t planned = 0;
    while (planned < count && w.walk.next()) {
      w.item = w.walk.value();
      if (table != nullptr) table[planned] = w.item;
      if (!plan(w.item, indent + 4, depth + 1, &w.item_length)) return false;
      w.items.length += counted_length(widen_to, w.item_length);
      if (w.items.length > Limit) return false;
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
      if (w.items.length > Limit) return false;
      w.items.note_type(planned, w.item->type);
      ++planned;
    }
    return planned == count && finish(index, true, w.items, indent, length);
  }

  arena arena_;
  growing_array<container_plan> records_;
  growing_array<container_table> tables_;
};

// ---- second pass: the plan as the source of the walk ---------------------------------------

// Hands the walk of emit.hpp the containers as the first pass left them: their records in
// order, their items from a table or straight from the default glue (of the value, or of its
// upgraded copy). Everything was checked by the first pass, so nothing is refused here.
class plan_source {
 public:
  explicit plan_source(plan_cursor cursor) noexcept : cursor_(cursor) {}

  static constexpr outcome admit(const qels_prmtv *) noexcept { return outcome::written; }

  array_view open_array(const qels_prmtv *value, std::uint32_t) noexcept {
    const container_plan &record = cursor_.take_record();
    const void *const *items = nullptr;
    if (record.uniform) {
      const auto *uniform = static_cast<const uniform_array_state *>(
          record_of<prmtv_array_record>(value)->glue->userdata);
      return {{outcome::written, record.header, record.length, record.multiline},
              QELS_TYPE_NULL,
              uniform_array_slots(uniform),
              record.header.typed()};
    }
    if (record.packed) {
      return {{outcome::written, record.header, record.length, record.multiline},
              QELS_TYPE_NULL,
              nullptr,
              false,
              packed_numbers_state(record_of<prmtv_array_record>(value)->glue)};
    }
    if (record.has_table)
      items = static_cast<const void *const *>(cursor_.take_table().items);
    else
      items = default_array_state(record_of<prmtv_array_record>(value)->glue)->items;
    return {{outcome::written, record.header, record.length, record.multiline},
            static_cast<qels_prmtv_type>(record.widen_to),
            items};
  }

  struct object_view : container_view {
    const plan_member *members;  // the members' table, or null: walk `source`'s list
    const qels_prmtv *source;    // the object or its upgraded copy, of the default glue
  };

  object_view open_object(const qels_prmtv *value, std::uint32_t) noexcept {
    const container_plan &record = cursor_.take_record();
    object_view view{
        {outcome::written, record.header, record.length, record.multiline}, nullptr, value};
    if (record.has_table) {
      const container_table &table = cursor_.take_table();
      view.members = static_cast<const plan_member *>(table.items);
      view.source = table.upgraded;
    }
    return view;
  }

  template <typename Position, typename Each>
  [[gnu::always_inline]] step<Position> each_member(const object_view &view, Position at,
                                                    Each each) noexcept {
    if (view.members != nullptr) {
      for (std::uint32_t i = 0; i < view.count; ++i) {
        const plan_member &member = view.members[i];
        const step<Position> written = each(at, member.key_length, member.key, member.value);
        if (written.result != outcome::written) return written;
        at = written.end;
      }
      return {at, outcome::written};
    }
    direct_dict_walk walk(default_dict_state(record_of<prmtv_object_record>(view.source)->glue));
    for (std::uint32_t i = 0; i < view.count && walk.next(); ++i) {
      const step<Position> written = each(at, walk.key_length(), walk.key(nullptr), walk.value());
      if (written.result != outcome::written) return written;
      at = written.end;
    }
    return {at, outcome::written};
  }

 private:
  plan_cursor cursor_;
};

// What each pass delivers: the bytes to would_write, or the listing to would_print. Either
// output starts with the value's marker, one byte or a token of three characters.
template <pass Pass>
struct output;
template <>
struct output<pass::write> {
  using unit = std::uint8_t;
  using sink = byte_sink<fixed_bytes>;
  static constexpr std::uint64_t marker_length = 1;
  static emitter<sink, plan_source> walk(plan_source source, char *) noexcept {
    return emitter<sink, plan_source>(source);
  }
  static void deliver(qels_writer *writer, const unit *bytes, std::uint32_t length) noexcept {
    writer->context->would_write(writer->context, bytes, length);
  }
};
template <>
struct output<pass::print> {
  using unit = char;
  using sink = listing_sink;
  static constexpr std::uint64_t marker_length = 3;
  static emitter<sink, plan_source> walk(plan_source source, char *scratch) noexcept {
    return emitter<sink, plan_source>(source, scratch);
  }
  static void deliver(qels_writer *writer, const unit *text, std::uint32_t length) noexcept {
    writer->context->would_print(writer->context, text, length);
  }
};

// Plans the value, fills one buffer of exactly its length, hands it over and frees it.
template <pass Pass>
qels_result deliver_planned(qels_writer *writer, const qels_prmtv *value) noexcept {
  using out = output<Pass>;
  const qels_library *lib = writer->lib;
  planner<Pass> plan(lib);
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &payload) || payload + out::marker_length > kLengthLimit)
    return QELS_ERROR;

  const auto length = static_cast<std::uint32_t>(payload + out::marker_length);
  auto *buffer = static_cast<typename out::unit *>(alloc_bytes(lib, length));
  char scratch[kNumberTokenCapacity];  // the listing's numbers are formatted here
  [[maybe_unused]] const auto emitted =
      out::walk(plan_source(plan.cursor()), scratch).value(buffer, value);
  assert(emitted.end == buffer + length);
  out::deliver(writer, buffer, length);
  free_block(lib, buffer);
  return QELS_OK;
}

}  // namespace

qels_result print_in_pieces(qels_writer *writer, const qels_prmtv *value) noexcept {
  const qels_library *lib = writer->lib;
  planner<pass::print, kPiecesLengthLimit> plan(lib);
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &payload)) return QELS_ERROR;

  const std::uint64_t length = payload + output<pass::print>::marker_length;
  const auto capacity = static_cast<std::uint32_t>(length < kPieceLength ? length : kPieceLength);
  auto *buffer = static_cast<char *>(alloc_bytes(lib, capacity));
  char scratch[kNumberTokenCapacity];
  emitter<piece_sink, plan_source> emit(plan_source(plan.cursor()), writer, buffer, capacity,
                                        scratch);
  [[maybe_unused]] const std::uint64_t delivered =
      emit.sink().finish(emit.value(buffer, value).end);
  assert(delivered == length);
  free_block(lib, buffer);
  return QELS_OK;
}

qels_result listing_length(qels_writer *writer, const qels_prmtv *value,
                           std::uint64_t *length) noexcept {
  planner<pass::print, kPiecesLengthLimit> plan(writer->lib);
  std::uint64_t payload = 0;
  if (!plan.plan(value, 0, 1, &payload)) return QELS_ERROR;
  *length = payload + output<pass::print>::marker_length;
  return QELS_OK;
}

qels_result write_planned(qels_writer *writer, const qels_prmtv *value) noexcept {
  return deliver_planned<pass::write>(writer, value);
}

qels_result print_planned(qels_writer *writer, const qels_prmtv *value) noexcept {
  return deliver_planned<pass::print>(writer, value);
}

}  // namespace qels::internal::writer
