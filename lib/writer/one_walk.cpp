// The one-walk writer: how qels_writer_write writes most values. Most values are built of the
// default glue throughout. For them the bytes can be written in a single walk (emit.hpp), the
// form of each container being settled from the types of its items just before they are
// written, into a buffer that grows. Whatever this walk cannot do exactly as the plan does (a
// container of other glue, an object that the upgrade copies, a text or key long enough that
// its length must be checked before it is read, an output near the 32-bit limit) sends the
// whole value to the plan (plan.cpp) instead; up to that point nothing observable has
// happened.

#include <algorithm>
#include <cstdint>

#include "internal/prmtv_record.hpp"
#include "qelsc/glue.h"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"
#include "writer/emit.hpp"
#include "writer/form.hpp"
#include "writer/format.hpp"
#include "writer/paths.hpp"
#include "writer/sinks.hpp"
#include "writer/upgrade.hpp"
#include "writer/walk.hpp"

namespace qels::internal::writer {
namespace {

// Texts and keys longer than this are left to the plan, which checks every length before it
// reads.
constexpr std::uint32_t kLongestText = 1024 * 1024;
// The smallest buffer the walk starts with.
constexpr std::uint64_t kFirstBuffer = 16 * 1024;

// The type of an item as a number, or none for a slot that holds no value; an item of no type
// or none is refused when its turn comes.
constexpr std::uint32_t kNoItem = UINT32_MAX;
std::uint32_t type_or_none(const void *item) noexcept {
  return item == nullptr ? kNoItem : raw_type(static_cast<const qels_prmtv *>(item));
}

// The shared marker of items of these types, or 0. `types` yields each item's type in turn.
template <typename Types>
char shared_marker(std::uint32_t count, Types types) noexcept {
  const std::uint32_t type = types.first();
  if (type > QELS_TYPE_OBJECT) return 0;
  for (std::uint32_t i = 1; i < count; ++i)
    if (types.next() != type) return 0;
  return marker_of(static_cast<qels_prmtv_type>(type));
}

// Settles each container as the walk meets it, from the default glue's records.
//
// Each view is built in one initialiser, its header straight from decide_form: GCC keeps a
// view that is assembled from a header held in a local of its own in memory, and the walk
// then pays some ten instructions at every container, a tenth of the time of a small array.
class one_walk_source {
 public:
  static outcome admit(const qels_prmtv *value) noexcept {
    if (value == nullptr) return outcome::refused;
    const std::uint32_t type = raw_type(value);
    if (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT) return outcome::written;
    if (!is_writable(value)) return outcome::refused;
    if ((type == QELS_TYPE_STR || type == QELS_TYPE_HPN) && text_of(value)->length > kLongestText)
      return outcome::unsuitable;
    return outcome::written;
  }

  static array_view open_array(const qels_prmtv *value, std::uint32_t depth) noexcept {
    const qels_glue_array *glue = record_of<prmtv_array_record>(value)->glue;
    const qels_glue_array_array *state = default_array_state(glue);
    const outcome open = opened(depth, state);
    if (open == outcome::unsuitable) return open_other_array(glue);
    if (open != outcome::written) return {{open, {}, 0, false}, QELS_TYPE_NULL, nullptr};
    const std::uint32_t count = state->length;
    void *const *items = state->items;
    const qels_prmtv_type widen_to = upgrade_target(value, count);
    struct slot_types {
      void *const *slot;
      std::uint32_t first() const noexcept { return type_or_none(slot[0]); }
      std::uint32_t next() noexcept { return type_or_none(*++slot); }
    };
    return {{outcome::written,
             decide_form(count, widen_to,
                         [count, items] { return shared_marker(count, slot_types{items}); }),
             count, false},
            widen_to,
            items};
  }

  struct object_view : container_view {
    const qels_glue_dict_list *state;
  };

  static object_view open_object(const qels_prmtv *value, std::uint32_t depth) noexcept {
    const qels_glue_dict_list *state =
        default_dict_state(record_of<prmtv_object_record>(value)->glue);
    const outcome open = opened(depth, state);
    if (open != outcome::written) return {{open, {}, 0, false}, nullptr};
    const std::uint32_t count = state->length;
    // The plan writes the copy that the upgrade makes.
    if (upgrade_target(value, count) != QELS_TYPE_NULL)
      return {{outcome::unsuitable, {}, 0, false}, nullptr};
    // The types of the members, in order, as long as the list has them.
    struct member_types {
      const qels_glue_dict_list_item *sentinel;
      const qels_glue_dict_list_item *current;
      std::uint32_t first() noexcept {
        current = sentinel->next;
        return type();
      }
      std::uint32_t next() noexcept {
        if (current != sentinel) current = current->next;
        return type();
      }
      std::uint32_t type() const noexcept {
        return current == sentinel ? kNoItem : type_or_none(current->value);
      }
    };
    const qels_glue_dict_list_item *sentinel = state->sentinel;
    return {{outcome::written,
             decide_form(count, QELS_TYPE_NULL,
                         [count, sentinel] {
                           return shared_marker(count, member_types{sentinel, nullptr});
                         }),
             count, false},
            state};
  }

  // An array of other glue that is a uniform array, from its count and its one item, or a
  // packed one, from its numbers; no integer upgrade widens either (their items all have one
  // type). Any other glue is left to the plan.
  [[gnu::noinline]] static array_view open_other_array(const qels_glue_array *glue) noexcept {
    const uniform_array_state *uniform = uniform_array_state_of(glue);
    if (uniform == nullptr) {
      const packed_array_state *packed = packed_numbers_state(glue);
      if (packed == nullptr) return {{outcome::unsuitable, {}, 0, false}, QELS_TYPE_NULL, nullptr};
      return {{outcome::written, packed_header(packed), packed->length, false},
              QELS_TYPE_NULL,
              nullptr,
              false,
              packed};
    }
    const container_header header = decide_form(uniform->length, QELS_TYPE_NULL, [uniform] {
      return marker_of(static_cast<const qels_prmtv *>(uniform->item)->type);
    });
    return {{outcome::written, header, uniform->length, false},
            QELS_TYPE_NULL,
            uniform_array_slots(uniform),
            header.typed()};
  }

  template <typename Position, typename Each>
  [[gnu::always_inline]] static step<Position> each_member(const object_view &view, Position at,
                                                           Each each) noexcept {
    direct_dict_walk walk(view.state);
    std::uint32_t written = 0;
    for (; written < view.count && walk.next(); ++written) {
      const std::uint32_t key_length = walk.key_length();
      if (key_length > kLongestText) return {at, outcome::unsuitable};
      const step<Position> member = each(at, key_length, walk.key(nullptr), walk.value());
      if (member.result != outcome::written) return member;
      at = member.end;
    }
    // A dictionary that yields fewer members than it counts cannot be written consistently.
    return {at, written == view.count ? outcome::written : outcome::refused};
  }

 private:
  // Whether the walk goes into a container at `depth` whose default state is `state`.
  static outcome opened(std::uint32_t depth, const void *state) noexcept {
    if (depth > QELS_WRITER_MAX_DEPTH) return outcome::refused;
    return state != nullptr ? outcome::written : outcome::unsuitable;
  }
};

}  // namespace

outcome write_in_one_walk(qels_writer *writer, const qels_prmtv *value) noexcept {
  writer_record *record = writer_record_of(writer);
  const std::uint64_t expected = record->last_write_length;
  emitter<byte_sink<growing_bytes>, one_walk_source> emit(
      one_walk_source{}, writer->lib, std::max(kFirstBuffer, expected + expected / 8));
  const growing_bytes &buffer = emit.sink().buffer();
  const auto [end, result] = emit.value(buffer.start(), value);
  if (result != outcome::written) return result;
  const std::uint64_t used = end - buffer.start();
  if (used > kLengthLimit) return outcome::unsuitable;
  const auto length = static_cast<std::uint32_t>(used);
  record->last_write_length = length;
  writer->context->would_write(writer->context, buffer.start(), length);
  return outcome::written;
}

}  // namespace qels::internal::writer
