// The one pass of the fast paths: values, and the containers of the library's array and
// object processors, read from the bytes at hand in one go (see fast_path_gate.cpp for when it
// runs).
//
// The one pass makes the same values through the same constructors, in the same order, and
// keeps the parser's counters as the byte-wise path would. It only takes what it can take
// without a question: before anything unusual (a marker the list does not hold, a negative
// length, a limit reached, bytes still to come) it stops at the start of that item and
// leaves the item to the byte-wise path, with the open containers turned into (or given back
// to) the processors that path would have had for them by then. Every message, refusal and
// limit therefore comes from the byte-wise path itself. The limits it checks come from
// parser/limits.hpp, as the byte-wise path's do: the numbers it keeps for the length of one
// pass (the item budget, the string limit, the int64-length switch) are what those functions
// answered when it began, and no callback runs before it hands over but the item callback of
// item delivery (which may not parse, and changes no setting). The length numbers and the
// container processors come from the functions that path uses.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/dict_list.hpp"
#include "internal/packed_numbers.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "parser/blocks.hpp"
#include "parser/factories.hpp"
#include "parser/fast_paths.hpp"
#include "parser/item_delivery.hpp"
#include "parser/limits.hpp"
#include "parser/messages.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "parser/wire_numbers.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

// The length markers are those of the length list.
constexpr bool length_markers_are_the_list() {
  for (unsigned marker = 0; marker < 256; ++marker) {
    bool listed = false;
    for (const factory_entry &entry : factory_sequence)
      listed = listed || (entry.marker == marker && (entry.lists & in(list_ints)) != 0);
    if (listed != is_length_marker(static_cast<std::uint8_t>(marker))) return false;
  }
  return true;
}
static_assert(length_markers_are_the_list());

// An open array or object. The fields the processors keep come first, laid out as an
// object's state (an array's state is its prefix); `key` points into the input while the
// value of a member is being read.
struct open_container {
  object_state state;
  bool is_object;
  // The room an array made here has left for string items (see item_room_ahead).
  char *room = nullptr;
  std::uint32_t room_left = 0;
};

// Where the pass is after one step.
enum class step : std::uint8_t {
  value,   // a value is complete
  opened,  // a container was opened and is now the innermost one
  closed,  // the innermost container ended (and went to the one around it)
  stop,    // the item at the current position is left to the byte-wise path
};

class whole_value_reader {
 public:
  whole_value_reader(qels_parser *parser, qels_processor *asking, const std::uint8_t *bytes,
                     std::uint32_t available)
      : parser_(parser),
        asking_(asking),
        lib_(parser->lib),
        bytes_(bytes),
        end_(available),
        items_(record_of(parser)->total_items),
        item_budget_(item_budget(parser)),
        int64_lengths_(int64_lengths(parser)),
        longest_text_(longest_text(parser)) {}
  whole_value_reader(const whole_value_reader &) = delete;
  whole_value_reader &operator=(const whole_value_reader &) = delete;
  ~whole_value_reader() {
    if (open_ != inline_open_) free_block(parsers_lib_of(lib_), open_);
  }

  // Reads the value whose marker (of the list) is the first byte, for the asking processor.
  // Returns the number of bytes taken: 0 when the value is left to the byte-wise path from its
  // marker on. Under item delivery the items of its open containers at `delivering` (see
  // delivering_level) go to the item callback as they complete.
  std::uint32_t read(factory_list list, std::uint32_t delivering = UINT32_MAX) noexcept {
    delivering_ = delivering;
    const std::uint8_t marker = bytes_[0];
    if (marker_tables[list][marker] == nullptr) return 0;
    pos_ = 1;
    step outcome = read_value(marker, &done_);
    if (outcome == step::stop) return 0;
    while (outcome != step::stop && depth_ != 0 && !failed_) outcome = next_in_innermost();
    return done_reading();
  }

  // Goes on with the containers that array and object processors are reading, each an item
  // of the one around it, from `outermost` to `innermost`, from the item (or member, or end)
  // of the innermost whose first byte is the first byte at hand. The processors keep what
  // they hold until they end or get it back; returns the number of bytes taken, 0 when the
  // first item is left to the byte-wise path (and nothing is changed).
  std::uint32_t resume(qels_processor *outermost, qels_processor *innermost) noexcept {
    for (qels_processor *container = innermost;; container = container->parent) {
      const bool is_object = kind_of(container) == processor_kind::object;
      push(is_object ? *state_of<object_state>(container)
                     : with_array_part(*state_of<array_state>(container)),
           is_object);
      if (container == outermost) break;
    }
    std::reverse(open_, open_ + depth_);
    adopted_depth_ = depth_;
    innermost_adopted_ = innermost;
    step outcome = step::opened;
    while (outcome != step::stop && depth_ != 0 && !failed_) outcome = next_in_innermost();
    return done_reading();
  }

  // Hands what was read to the processor that asked for it: the complete value, or the open
  // containers as processors, the innermost one in control. A container taken over by resume
  // has ended its processor (as the processor would on its end) or gets its state back.
  void hand_over() noexcept {
    if (depth_ == 0) {
      qels_parser_give_control(parser_, asking_, done_);
      return;
    }
    qels_processor *innermost = asking_;
    if (adopted_depth_ != 0) {
      qels_processor *adopted = innermost_adopted_;
      for (std::uint32_t level = adopted_depth_; level-- != 0; adopted = adopted->parent)
        give_back(adopted, &open_[level]);
      innermost = innermost_adopted_;
    }
    for (std::uint32_t level = adopted_depth_; level < depth_; ++level)
      innermost = as_processor(innermost, &open_[level]);
    if (failed_)
      parser_->processor = innermost;  // as after the refusal on the byte-wise path
    else
      qels_parser_give_control(parser_, innermost, nullptr);
  }

 private:
  // ---- reading ----

  bool have(std::uint32_t count) const noexcept { return end_ - pos_ >= count; }

  // Whether `more` items announced now would pass the item budget of the top-level value.
  bool past_budget(std::uint64_t more) const noexcept {
    return past_item_budget(item_budget_, items_, more);
  }

  // The parser's count of items takes what was read; returns the number of bytes taken.
  std::uint32_t done_reading() noexcept {
    parser_record *record = record_of(parser_);
    record->total_items = items_;
    if (depth_ > delivering_) {
      // The delivering container stays open, for its processor: its item's count is current.
      record->enclosing_items = enclosing_items_;
      record->item_open = true;
    }
    return pos_;
  }

  // Whether the innermost container delivers its items.
  bool delivers() const noexcept { return depth_ - 1 == delivering_; }

  // Hands a complete item of the delivering container to the item callback, with the path of
  // the containers the pass holds; the item's own count of items starts again. Returns whether
  // that was the last item of a counted container.
  [[gnu::noinline]] bool deliver(qels_prmtv *item) noexcept {
    qels_item_step inner[4] = {};
    const std::uint32_t levels = delivering_ + 1;
    qels_item_step *steps =
        levels <= std::size(inner) ? inner : alloc_array<qels_item_step>(lib_, levels);
    for (std::uint32_t level = 0; level < levels; ++level) {
      const object_state &state = open_[level].state;
      steps[level] = open_[level].is_object
                         ? qels_item_step{QELS_TRUE, state.count, state.key_length, state.key}
                         : qels_item_step{QELS_FALSE, state.count, 0, nullptr};
    }
    deliver_item(parser_, asking_, steps, levels, item);
    if (steps != inner) free_block(lib_, steps);
    items_ = 0;
    object_state &state = open_[depth_ - 1].state;
    state.key = nullptr;
    state.key_length = 0;
    state.state = expects_key_length;
    return took_last_item(&state);
  }

  // A length or count: an integer marker of the length list (or the int64 marker, where the
  // settings admit it) and its payload, a number that can be a length.
  [[gnu::always_inline]] bool read_length(std::uint32_t *out) noexcept {
    std::int64_t number = 0;
    std::uint32_t size = 0;
    if (!have(1) || !length_at(bytes_ + pos_, end_ - pos_, int64_lengths_, &number, &size) ||
        !is_usable_length(number))
      return false;
    pos_ += size;
    *out = static_cast<std::uint32_t>(number);
    return true;
  }

  // The length of a text (a string, a number text or a key): read, within the string limit,
  // and its bytes at hand.
  [[gnu::always_inline]] bool read_text_length(std::uint32_t *out) noexcept {
    return read_length(out) && !text_past_limit(longest_text_, *out) && have(*out);
  }

  // A string or number text as its processor builds it.
  qels_prmtv *build_text(qels_prmtv_type type, const void *text,
                         std::uint32_t length) const noexcept {
    qels_prmtv *value = nullptr;
    if (length == 0) {
      if (type == QELS_TYPE_STR)
        must(qels_prmtv_str(lib_, 0, empty_text, &value));
      else
        must(qels_prmtv_hpn(lib_, 0, empty_text, &value));
      return value;
    }
    prmtv_text_record *record = new_text_record(lib_, type, length);
    std::memcpy(record->text, text, length);
    return reinterpret_cast<qels_prmtv *>(record);
  }

  // The value of the marker (already taken, or implied by a container's type), from the
  // current position. On `stop` the position is where it was.
  step read_value(std::uint8_t marker, qels_prmtv **out) noexcept {
    std::uint32_t width = 0;
    if (scalar_payload_width(marker, &width)) {
      if (!have(width)) return step::stop;
      *out = build_scalar(parser_, marker, bytes_ + pos_);
      pos_ += width;
      return step::value;
    }
    switch (marker) {
      case marker_str:
      case marker_hpn:
        return read_text(marker == marker_str ? QELS_TYPE_STR : QELS_TYPE_HPN, out);
      case marker_array:
        return open(false, out);
      case marker_object:
        return open(true, out);
      default:
        return step::stop;
    }
  }

  step read_text(qels_prmtv_type type, qels_prmtv **out) noexcept {
    const std::uint32_t start = pos_;
    std::uint32_t length = 0;
    if (!read_text_length(&length)) {
      pos_ = start;
      return step::stop;
    }
    if (type == QELS_TYPE_HPN) {
      qels_bool valid = QELS_FALSE;
      must(qels_prmtv_is_valid_hpn(length, reinterpret_cast<const char *>(bytes_ + pos_), &valid));
      if (valid != QELS_TRUE) {
        pos_ = start;
        return step::stop;
      }
    }
    *out = build_text(type, bytes_ + pos_, length);
    pos_ += length;
    return step::value;
  }

  // A container from its header on (the part after the opening marker: `$` type, `#` count
  // or the first item). Complete at once when it is counted and empty.
  step open(bool is_object, qels_prmtv **out) noexcept {
    // The level the container's processor would count; past the limit, that processor refuses
    // it.
    const bool counts_levels = levels_counted(parser_->settings);
    if (level_past_limit(parser_, parser_->recursion_level + 1)) return step::stop;
    const std::uint32_t start = pos_;
    if (!have(1)) return step::stop;
    // A delivering container keeps no items: it takes no room, and counts none of its own.
    const bool delivering = depth_ == delivering_;
    std::uint32_t room_bytes = 0;
    char *room = nullptr;
    object_state state{};
    state.length = UINT32_MAX;
    if (bytes_[pos_] == marker_type || bytes_[pos_] == marker_count) {
      if (bytes_[pos_] == marker_type) {
        if (!have(3)) return step::stop;
        state.type_factory = marker_tables[list_top][bytes_[pos_ + 1]];
        if (state.type_factory == nullptr || bytes_[pos_ + 2] != marker_count) return step::stop;
        state.has_type = 1;
        pos_ += 2;
      }
      ++pos_;
      std::uint32_t count = 0;
      if (!read_length(&count) || count_past_limit(parser_, count) ||
          (!delivering && past_budget(count))) {
        pos_ = start;
        return step::stop;
      }
      items_ += delivering ? 0 : count;
      state.has_length = 1;
      state.length = count;
      if (is_object) {
        state.object = delivering ? nullptr : new_object_for_members(state);
        if (state.object == nullptr) state.object = new_counted_object(lib_, &state, count);
      } else {
        const array_state array = array_part(state);
        room_bytes = delivering ? 0 : item_room_ahead(state);
        // Items handed out one by one as they complete are never kept packed.
        if (!delivering) state.object = packed_array_at_hand(state, count);
        if (state.object == nullptr)
          state.object =
              new_counted_array_with_room(lib_, &array, count, room_bytes, &room, !delivering);
      }
      if (state.object == nullptr) {
        // A caller's container could not be made: the byte-wise path reports it.
        items_ -= delivering ? 0 : count;
        pos_ = start;
        return step::stop;
      }
      if (count == 0) {
        *out = state.object;
        return step::value;
      }
      if (packed_state_of(state.object) != nullptr) {
        // The numbers at hand go into the packed array in one pass; when they are all there,
        // the array is complete without ever being opened.
        state.count = take_packed_run(state);
        if (state.count == count) {
          *out = state.object;
          return step::value;
        }
      }
    }
    if (state.object == nullptr) {
      if (is_object) {
        state.object = delivering ? nullptr : new_object_for_members(state);
      } else {
        room_bytes = delivering ? 0 : item_room_ahead(state);
        if (room_bytes != 0) state.object = new_uncounted_array(lib_, room_bytes, &room);
      }
    }
    if (counts_levels) ++parser_->recursion_level;
    push(state, is_object);
    if (delivering) {
      enclosing_items_ = items_;
      items_ = 0;
    }
    if (room != nullptr) {
      open_[depth_ - 1].room = room;
      open_[depth_ - 1].room_left = room_bytes;
    }
    return step::opened;
  }

  // The room the string items at hand of the array that starts at the current position take
  // (each record with its text, see prmtv_text_record), up to an item that is not a scalar or
  // a text, and before anything the one pass would not read itself. Only an array that starts
  // with a string is looked at: the look ahead costs more than it saves on arrays of numbers.
  std::uint32_t item_room_ahead(const object_state &state) const noexcept {
    const bool strings_first = state.has_type == 1 ? state.type_factory->marker == marker_str
                                                   : have(1) && bytes_[pos_] == marker_str;
    if (!rooms_ || !strings_first) return 0;
    std::uint64_t room = 0;
    std::uint32_t at = pos_;
    // Every item takes a byte at least; so many of them without a string end the look ahead.
    const std::uint32_t scan_end = end_ - pos_ < kMostItemsAhead ? end_ : pos_ + kMostItemsAhead;
    for (std::uint32_t left = state.has_length == 1 ? state.length : UINT32_MAX; left != 0;
         --left) {
      if (at >= scan_end) break;
      std::uint8_t marker = marker_str;
      if (state.has_type == 0) {
        marker = bytes_[at];
        if (state.has_length == 0 && marker == marker_array_end) break;
        ++at;
      }
      if (marker != marker_str) {
        if (!skip_leaf(marker, &at)) break;
        continue;
      }
      std::uint32_t length = 0;
      if (!skip_text(&at, &length)) break;
      const std::uint64_t bytes = text_in_room_bytes(length);
      if (room + bytes > kMostItemRoom) break;
      room += bytes;
    }
    return static_cast<std::uint32_t>(room);
  }

  // The most room an array gets for its string items, and the most bytes read to size it.
  static constexpr std::uint64_t kMostItemRoom = 16 * 1024;
  static constexpr std::uint32_t kMostItemsAhead = 64 * 1024;

  // What a string item of `length` bytes takes of an array's room: none when it is empty
  // (the empty string is made as any other).
  static constexpr std::uint64_t text_in_room_bytes(std::uint32_t length) noexcept {
    return length == 0 ? 0 : (sizeof(prmtv_text_record) + std::uint64_t{length} + 7) / 8 * 8;
  }

  // The most room an object gets for its members (beyond it, members get blocks of their own).
  static constexpr std::uint64_t kMostMemberRoom = 16 * 1024;

  // An object with room (member_room) for the members at hand from the current position on,
  // where it would take any: null otherwise, or with another dictionary builder.
  qels_prmtv *new_object_for_members(const object_state &state) const noexcept {
    if (!rooms_) return nullptr;
    const std::uint32_t room = member_room_ahead(state);
    return room == 0 ? nullptr : new_object_with_room(lib_, room);
  }

  // The room the members at hand from the current position on take: each member's record with
  // its key copy, and a string value with it; up to a member whose value is a container that
  // holds containers (its record counted) and before anything the one pass would not read
  // itself. It only sizes the room: the members are read afterwards as any others.
  std::uint32_t member_room_ahead(const object_state &state) const noexcept {
    std::uint64_t room = 0;
    std::uint32_t at = pos_;
    for (std::uint32_t left = state.has_length == 1 ? state.length : UINT32_MAX; left != 0;
         --left) {
      if (at == end_ || (state.has_length == 0 && bytes_[at] == marker_object_end)) break;
      std::uint32_t key_length = 0;
      if (!skip_text(&at, &key_length)) break;
      std::uint8_t marker = 0;
      if (state.has_type == 1) {
        marker = state.type_factory->marker;
      } else {
        if (at == end_) break;
        marker = bytes_[at++];
      }
      std::uint64_t value_bytes = 0;
      bool last = false;
      if (marker == marker_str) {
        std::uint32_t length = 0;
        if (!skip_text(&at, &length)) break;
        // Only a non-empty string goes with its member (read_member_text).
        if (length != 0) value_bytes = sizeof(prmtv_text_record) + length;
      } else if (marker == marker_array || marker == marker_object) {
        last = !skip_flat_container(&at, marker == marker_object);
      } else if (!skip_leaf(marker, &at)) {
        break;
      }
      const std::uint64_t bytes = member_room_bytes(key_length, value_bytes);
      if (room + bytes > kMostMemberRoom) break;
      room += bytes;
      if (last) break;
    }
    return static_cast<std::uint32_t>(room);
  }

  // Moves `*at` past the payload of a scalar or text of the marker; false for any other
  // marker or a value not all at hand.
  bool skip_leaf(std::uint8_t marker, std::uint32_t *at) const noexcept {
    std::uint32_t width = 0;
    if (scalar_payload_width(marker, &width)) {
      if (end_ - *at < width) return false;
      *at += width;
      return true;
    }
    std::uint32_t length = 0;
    return (marker == marker_str || marker == marker_hpn) && skip_text(at, &length);
  }

  // Moves `*at` past a container (from behind its opening marker) whose items are all scalars
  // and texts, at hand within a few hundred bytes and items (items of a type without payload
  // take no bytes); false, with `*at` anywhere, otherwise.
  bool skip_flat_container(std::uint32_t *at, bool is_object) const noexcept {
    constexpr std::uint32_t kMostSkipped = 512;
    const std::uint32_t limit = end_ - *at < kMostSkipped ? end_ : *at + kMostSkipped;
    std::uint8_t type = 0;
    bool counted = false;
    std::uint32_t count = 0;
    if (*at != limit && bytes_[*at] == marker_type) {
      if (limit - *at < 2) return false;
      type = bytes_[*at + 1];
      *at += 2;
      if (*at == limit || bytes_[*at] != marker_count) return false;
    }
    if (*at != limit && bytes_[*at] == marker_count) {
      ++*at;
      std::uint32_t size = 0;
      if (!quick_length(*at, &count, &size)) return false;
      *at += size;
      counted = true;
    }
    const std::uint8_t end_marker = is_object ? marker_object_end : marker_array_end;
    for (std::uint32_t items = 0; !counted || count != 0; count -= counted ? 1 : 0, ++items) {
      if (*at >= limit || items == kMostSkipped) return false;
      if (!counted && bytes_[*at] == end_marker) {
        ++*at;
        return true;
      }
      std::uint32_t key_length = 0;
      if (is_object && !skip_text(at, &key_length)) return false;
      if (*at >= limit) return false;
      const std::uint8_t marker = type != 0 ? type : bytes_[(*at)++];
      if (!skip_leaf(marker, at)) return false;
    }
    return *at <= limit;
  }

  // Moves `*at` past a text length and its text, within the string limit and at hand.
  [[gnu::always_inline]] bool skip_text(std::uint32_t *at, std::uint32_t *length) const noexcept {
    std::uint32_t size = 0;
    if (!quick_length(*at, length, &size) || end_ - *at - size < *length ||
        text_past_limit(longest_text_, *length))
      return false;
    *at += size + *length;
    return true;
  }

  // A length or count at `at` that can be a length, with its bytes at hand.
  [[gnu::always_inline]] bool quick_length(std::uint32_t at, std::uint32_t *length,
                                           std::uint32_t *size) const noexcept {
    if (end_ - at >= 2 && bytes_[at] == marker_uint8) {
      *length = bytes_[at + 1];
      *size = 2;
      return true;
    }
    std::int64_t number = 0;
    if (at == end_ || !length_at(bytes_ + at, end_ - at, int64_lengths_, &number, size) ||
        !is_usable_length(number))
      return false;
    *length = static_cast<std::uint32_t>(number);
    return true;
  }

  // The next item (or member, or end) of the innermost container.
  step next_in_innermost() noexcept {
    open_container &innermost = open_[depth_ - 1];
    object_state &state = innermost.state;
    const std::uint32_t start = pos_;
    const std::uint64_t items_before = items_;
    if (!innermost.is_object && state.has_type == 1 && state.object != nullptr &&
        packed_state_of(state.object) != nullptr)
      return read_packed_items(state);
    qels_prmtv *item = nullptr;
    const step outcome = innermost.is_object ? read_member(state, &item) : read_item(state, &item);
    if (outcome == step::stop) {
      // The byte-wise path takes the item from its first byte and counts it again.
      pos_ = start;
      items_ = items_before;
    } else if (outcome == step::value && take_item(item)) {
      close();
    }
    return outcome;
  }

  // A typed array of fixed-size numbers that are all at hand: a packed array with them in
  // its own block, one block for the whole array. Null for any other array.
  qels_prmtv *packed_array_at_hand(const object_state &state, std::uint32_t count) const noexcept {
    qels_prmtv_type type = QELS_TYPE_NULL;
    std::uint32_t width = 0;
    if (state.has_type == 0 ||
        qels_prmtv_convert_marker_to_type(state.type_factory->marker, &type) != QELS_OK ||
        !is_packable_type(type) || !scalar_payload_width(state.type_factory->marker, &width) ||
        (end_ - pos_) / width < count)
      return nullptr;
    return new_packed_array(lib_, type, count, true);
  }

  // Takes as many of the numbers that the packed array still expects as are at hand, in one
  // pass; returns how many it took.
  std::uint32_t take_packed_run(const object_state &state) noexcept {
    std::uint32_t width = 0;
    scalar_payload_width(state.type_factory->marker, &width);
    const std::uint32_t run = std::min(state.length - state.count, (end_ - pos_) / width);
    if (run == 0 || !packed_append_wire(record_of<prmtv_array_record>(state.object)->glue,
                                        bytes_ + pos_, run, state.length))
      return 0;
    pos_ += run * width;
    return run;
  }

  // The numbers at hand of the innermost array, a packed one; `stop` when none is.
  step read_packed_items(object_state &state) noexcept {
    const std::uint32_t run = take_packed_run(state);
    if (run == 0) return step::stop;
    state.count += run;
    if (state.count == state.length) close();
    return step::closed;
  }

  // An item of an array: its value, the end of the array (a value, the array), or `stop`.
  step read_item(object_state &state, qels_prmtv **out) noexcept {
    if (state.has_type == 1) return read_item_value(state.type_factory->marker, out);
    if (!have(1)) return step::stop;
    const std::uint8_t marker = bytes_[pos_];
    if (state.has_length == 0) {
      if (marker == marker_array_end) {
        ++pos_;
        close();
        return step::closed;
      }
      if (container_full(parser_, state.count) || (!delivers() && past_budget(1)))
        return step::stop;
      items_ += delivers() ? 0 : 1;
    }
    if (marker_tables[list_array_counted_item][marker] == nullptr) return step::stop;
    ++pos_;
    return read_item_value(marker, out);
  }

  // The value of an array item: a string goes in the array's room while that lasts.
  step read_item_value(std::uint8_t marker, qels_prmtv **out) noexcept {
    if (marker == marker_str && open_[depth_ - 1].room_left != 0 && read_text_in_room(out))
      return step::value;
    return read_value(marker, out);
  }

  // A non-empty string item made in the room of the innermost array, as read_text would read
  // it; false, with the position where it was, when it is empty or does not fit (or is left to
  // the byte-wise path: read_text then stops there too).
  bool read_text_in_room(qels_prmtv **out) noexcept {
    open_container &innermost = open_[depth_ - 1];
    const std::uint32_t start = pos_;
    std::uint32_t length = 0;
    if (!read_text_length(&length) || text_in_room_bytes(length) == 0 ||
        text_in_room_bytes(length) > innermost.room_left) {
      pos_ = start;
      return false;
    }
    prmtv_text_record *record =
        place_text_record(innermost.room, lib_, QELS_TYPE_STR, length, true);
    std::memcpy(record->text, bytes_ + pos_, length);
    pos_ += length;
    const auto bytes = static_cast<std::uint32_t>(text_in_room_bytes(length));
    innermost.room += bytes;
    innermost.room_left -= bytes;
    *out = reinterpret_cast<qels_prmtv *>(record);
    return true;
  }

  // A member of an object: its key, then its value; or the end of the object.
  step read_member(object_state &state, qels_prmtv **out) noexcept {
    if (!have(1)) return step::stop;
    if (state.state == expects_value) {
      // A member a processor began: its key has been read, its value (with a marker: the
      // object is not typed) comes now.
      if (marker_tables[list_top][bytes_[pos_]] == nullptr) return step::stop;
      ++pos_;
      return read_value(bytes_[pos_ - 1], out);
    }
    if (state.has_length == 0) {
      if (bytes_[pos_] == marker_object_end) {
        ++pos_;
        close();
        return step::closed;
      }
      if (container_full(parser_, state.count) || (!delivers() && past_budget(1)))
        return step::stop;
      items_ += delivers() ? 0 : 1;
    }
    std::uint32_t key_length = 0;
    if (!read_text_length(&key_length)) return step::stop;
    const char *key = reinterpret_cast<const char *>(bytes_ + pos_);
    pos_ += key_length;
    state.key = key_length == 0 ? empty_text : const_cast<char *>(key);
    state.key_length = key_length;
    if (state.has_type == 1) return read_member_value(state.type_factory->marker, out);
    if (!have(1) || marker_tables[list_top][bytes_[pos_]] == nullptr) return step::stop;
    return read_member_value(bytes_[pos_++], out);
  }

  [[gnu::always_inline]] step read_member_value(std::uint8_t marker, qels_prmtv **out) noexcept {
    object_state &state = open_[depth_ - 1].state;
    if (marker == marker_str && state.key_value == nullptr && !delivers() &&
        read_member_text(state)) {
      *out = nullptr;  // stored already
      return step::value;
    }
    // Mark the member's value as expected before a container of it may move the records.
    state.state = expects_value;
    const step outcome = read_value(marker, out);
    if (outcome == step::stop) open_[depth_ - 1].state.state = expects_key_length;
    return outcome;
  }

  // A string value of a member whose key is in the input, made in the member's own block
  // (store_member_with_text_below_end when not in order): one allocation where the member and its
  // value would take two. Returns false, with the position where it was, when that cannot be done
  // (the object may have been made): the member then goes the usual way, which reads the same text
  // and gives every message and refusal.
  bool read_member_text(object_state &state) noexcept {
    const std::uint32_t start = pos_;
    std::uint32_t length = 0;
    if (!read_text_length(&length) || length == 0) {
      pos_ = start;
      return false;
    }
    if (state.object == nullptr && qels_prmtv_object(lib_, &state.object) != QELS_OK) {
      pos_ = start;  // the usual way reports it
      return false;
    }
    // In order, the new last member at once; otherwise where the member belongs, or waiting.
    qels_glue_dict *glue = record_of<prmtv_object_record>(state.object)->glue;
    prmtv_text_record *record = nullptr;
    if (state.pending.count == 0 && glue->set == qels_glue_dict_list_set)
      record = dict_list_new_last_member_with_text(glue, state.key_length, state.key, QELS_TYPE_STR,
                                                   length);
    if (record != nullptr) {
      state.key = nullptr;
      state.key_length = 0;
    } else {
      record = store_member_with_text_below_end(parser_, &state, QELS_TYPE_STR, length);
    }
    if (record == nullptr) {
      pos_ = start;
      return false;
    }
    std::memcpy(record->text, bytes_ + pos_, length);
    pos_ += length;
    return true;
  }

  // ---- building ----

  void push(const object_state &state, bool is_object) noexcept {
    if (depth_ == capacity_) grow();
    open_[depth_++] = open_container{state, is_object};
  }

  void grow() noexcept {
    const std::uint32_t capacity = capacity_ * 2;
    // The parser's own memory: the reader goes after the value is handed up.
    auto *grown = alloc_array<open_container>(parsers_lib_of(lib_), capacity);
    std::memcpy(static_cast<void *>(grown), open_, sizeof(open_container) * depth_);
    if (open_ != inline_open_) free_block(parsers_lib_of(lib_), open_);
    open_ = grown;
    capacity_ = capacity;
  }

  // Ends the innermost container and hands its value to the one around it, which may end
  // with it (or makes it the value read).
  [[gnu::noinline]] void close() noexcept {
    for (;;) {
      open_container &closed = open_[depth_ - 1];
      if (closed.is_object && closed.state.object != nullptr)
        store_pending_members(parser_, &closed.state);
      qels_prmtv *value = closed.state.object;
      if (value == nullptr)
        value = closed.is_object ? new_empty_object(lib_) : new_empty_array(lib_);
      if (value == nullptr) {
        // A caller's container could not be made.
        fail(parser_, closed.is_object ? messages::cannot_store_member : messages::container_limit);
        failed_ = true;
        return;
      }
      must(qels_parser_down_recursion_level(parser_));
      if (depth_ <= adopted_depth_) release_innermost_adopted();
      if (delivers()) items_ = enclosing_items_;
      --depth_;
      if (depth_ == 0) {
        done_ = value;
        return;
      }
      if (!take_item(value)) return;
    }
  }

  // Stores a complete value in the innermost container. Returns whether that was the last
  // item of a counted container.
  [[gnu::always_inline]] bool take_item(qels_prmtv *item) noexcept {
    if (delivers()) return deliver(item);
    return open_[depth_ - 1].is_object ? set_member(item) : add_item(item);
  }

  bool add_item(qels_prmtv *item) noexcept {
    object_state &state = open_[depth_ - 1].state;
    if (state.object == nullptr && (state.object = new_uncounted_array(lib_)) == nullptr)
      return refuse_item(item);
    qels_glue_array *glue = record_of<prmtv_array_record>(state.object)->glue;
    // A default array with a free slot takes the item at once, as its add_last would.
    if (glue->add_last == qels_glue_array_array_add_last) {
      auto *slots = static_cast<qels_glue_array_array *>(glue->userdata);
      if (slots->length < slots->capacity) {
        slots->items[slots->length++] = item;
        return took_last_item(&state);
      }
    }
    // Only a container that cannot hold one more item refuses.
    if (glue->add_last(glue, item) != QELS_OK) return refuse_item(item);
    return took_last_item(&state);
  }

  // An item that its array (a caller's container) cannot take, or that finds no array to go
  // in: the item stays ours, and the parse fails.
  [[gnu::noinline]] bool refuse_item(qels_prmtv *item) noexcept {
    must(qels_prmtv_free(&item));
    fail(parser_, messages::container_limit);
    failed_ = true;
    return false;
  }

  // Stores the member whose value is complete (null: a member that waits with its value
  // unbuilt, stored already).
  bool set_member(qels_prmtv *value) noexcept {
    object_state &state = open_[depth_ - 1].state;
    if (value != nullptr) {
      // The key is in the input, or (when a processor began the member) in its string value.
      if (!store_member(parser_, &state, value)) {
        failed_ = true;
        return false;
      }
    }
    state.state = expects_key_length;
    return took_last_item(&state);
  }

  static array_state array_part(const object_state &state) noexcept {
    return array_state{state.object,     state.has_type, state.type_factory,
                       state.has_length, state.length,   state.count};
  }
  static object_state with_array_part(const array_state &array) noexcept {
    object_state state{};
    state.object = array.array;
    state.has_type = array.has_type;
    state.type_factory = array.type_factory;
    state.has_length = array.has_length;
    state.length = array.length;
    state.count = array.count;
    return state;
  }

  // ---- handing over ----

  // Gives the processor of a container (one that resume took over, or one just made for it)
  // the container's state as it is now.
  void give_back(qels_processor *processor, const open_container *open) noexcept {
    if (!open->is_object) {
      *state_of<array_state>(processor) = array_part(open->state);
    } else {
      object_state *state = state_of<object_state>(processor);
      *state = open->state;
      if (open->state.state == expects_value) key_member(state, open->state);
    }
  }

  // Releases the processor of the innermost container that resume took over, which has ended:
  // what it held has been handed on. Kept out of the reading loop, which it would only make
  // larger.
  [[gnu::noinline]] void release_innermost_adopted() noexcept {
    qels_processor *processor = innermost_adopted_;
    innermost_adopted_ = processor->parent;
    --adopted_depth_;
    if (kind_of(processor) == processor_kind::object) {
      object_state *state = state_of<object_state>(processor);
      state->object = nullptr;
      state->key_value = nullptr;
      state->pending = pending_members{};
    } else {
      state_of<array_state>(processor)->array = nullptr;
    }
    release_processor(processor);
  }

  // The key of the member whose value is being read, as the string processor read it: the
  // string value a processor made, or one made now from the input.
  void key_member(object_state *state, const object_state &open) const noexcept {
    take_object_key(state, open.key_value != nullptr
                               ? open.key_value
                               : build_text(QELS_TYPE_STR, open.key, open.key_length));
  }

  // The processor the byte-wise path would have for the open container at this point, made
  // by the container's own creator. That counts the nesting level, which open() has counted
  // already: it is counted down first (and cannot be refused again).
  qels_processor *as_processor(qels_processor *parent, const open_container *open) noexcept {
    must(qels_parser_down_recursion_level(parser_));
    qels_processor *processor = nullptr;
    if (open->is_object)
      must(qels_processor_object(parent, &processor));
    else
      must(qels_processor_array(parent, &processor));
    give_back(processor, open);
    return processor;
  }

  qels_parser *parser_;
  qels_processor *asking_;  // the processor the value, or the outermost container, goes to
  qels_library *lib_;
  const std::uint8_t *bytes_;
  std::uint32_t end_;
  std::uint32_t pos_ = 0;
  // Items and members announced within the top-level value, the parser's count (see
  // limit_total_items) as reading goes on.
  std::uint64_t items_;
  // What the functions of parser/limits.hpp answered when the pass began.
  const std::uint32_t item_budget_;
  const bool int64_lengths_;
  const std::uint32_t longest_text_;
  // Whether containers get room for what they hold. Not in an arena context: an arena hands
  // out records by bumping a pointer and takes them back for nothing, so the pass that sizes
  // the room would cost more than it saves.
  const bool rooms_ = arena_of(lib_) == nullptr;
  qels_prmtv *done_ = nullptr;
  // The containers from the outermost one on whose processors resume took over and that are
  // still open, and the processor of the innermost of them; the others are its parents.
  std::uint32_t adopted_depth_ = 0;
  qels_processor *innermost_adopted_ = nullptr;
  bool failed_ = false;
  // The open level whose items go to the item callback (UINT32_MAX: none), and while it is open
  // the count of items of the value around it.
  std::uint32_t delivering_ = UINT32_MAX;
  std::uint64_t enclosing_items_ = 0;
  static constexpr std::uint32_t kInlineDepth = 32;
  open_container inline_open_[kInlineDepth];
  open_container *open_ = inline_open_;
  std::uint32_t depth_ = 0;
  std::uint32_t capacity_ = kInlineDepth;
};

// The list of the parser's that a selection processor selects from.
factory_list selection_list(const qels_processor *selection) noexcept {
  return reinterpret_cast<const selection_record *>(selection)->list;
}

}  // namespace

std::uint32_t read_in_one_pass(qels_processor *selection, qels_processor *outermost,
                               const std::uint8_t *bytes, std::uint32_t budget,
                               bool counted) noexcept {
  qels_parser *parser = selection->parser;
  qels_processor *asking = outermost != nullptr ? outermost->parent : selection->parent;
  whole_value_reader reader(parser, asking, bytes, budget);
  const std::uint32_t taken =
      outermost != nullptr ? reader.resume(outermost, selection->parent)
                           : reader.read(selection_list(selection), delivering_level(asking));
  if (taken == 0) return 0;
  if (counted) parser->bytes_since_last_callback += taken - 1;
  reader.hand_over();
  release_processor(selection);
  return taken;
}

}  // namespace qels::internal
