// Values read straight from the bytes at hand. While the debug log is off, a string, number
// text, array or object whose bytes have arrived is built in one pass over them instead of
// through a processor per value and a hand-over per step. The pass makes the same values
// through the same constructors, in the same order, and keeps the parser's counters as the
// byte-wise path would. It only takes what it can take without a question: before anything
// unusual (an unknown marker, a negative length, a limit reached, bytes still to come) it
// stops at the start of that item and leaves the item to the byte-wise path, with the open
// containers turned into the processors that path would have built for them by then. Every
// message, refusal and limit therefore comes from the byte-wise path itself.

#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/parser_factories.hpp"
#include "internal/parser_state.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

// The text handed to the value constructor for an empty text, which refuses a null text.
char empty_text[1];

// An open array or object. The fields the processors keep come first, laid out as an
// object's state (an array's state is its prefix); `key` points into the input while the
// value of a member is being read.
struct open_container {
  object_state state;
  bool is_object;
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
  whole_value_reader(qels_parser *parser, const std::uint8_t *bytes, std::uint32_t available)
      : parser_(parser),
        lib_(parser->lib),
        bytes_(bytes),
        end_(available),
        items_(record_of(parser)->total_items),
        item_limit_(parser->settings != nullptr ? parser->settings->limit_total_items : 0) {}
  whole_value_reader(const whole_value_reader &) = delete;
  whole_value_reader &operator=(const whole_value_reader &) = delete;
  ~whole_value_reader() {
    if (open_ != inline_open_) free_block(lib_, open_);
  }

  // Reads the value whose marker is the first byte; `is_item` when it is an item of a plain
  // array, which counts towards the item budget at its marker. Returns the number of bytes
  // taken: 0 when the value is left to the byte-wise path from its marker on.
  std::uint32_t read(bool is_item) noexcept {
    const std::uint8_t marker = bytes_[0];
    pos_ = 1;
    if (is_item) ++items_;
    step outcome = read_value(marker, &done_);
    if (outcome == step::stop) return 0;
    while (outcome != step::stop && depth_ != 0 && !failed_) outcome = next_in_innermost();
    return done_reading();
  }

  // Goes on with the container that an array or object processor is reading, from the item
  // (or member, or end) whose first byte is the first byte at hand. The processor keeps what
  // it holds until the hand-over; returns the number of bytes taken, 0 when the first item is
  // left to the byte-wise path (and nothing is changed).
  std::uint32_t resume(qels_processor *container) noexcept {
    adopted_ = container;
    const bool is_object = container->got_control == qels_processor_object_got_control;
    push(is_object ? *state_of<object_state>(container)
                   : with_array_part(*state_of<array_state>(container)),
         is_object);
    step outcome = step::opened;
    while (outcome != step::stop && depth_ != 0 && !failed_) outcome = next_in_innermost();
    return done_reading();
  }

  // Hands what was read to the processor that asked for it: the complete value, or the open
  // containers as processors, the innermost one in control. A container taken over by resume
  // ends its processor (as the processor would on its end) or gets its state back.
  void hand_over(qels_processor *asking) noexcept {
    if (adopted_ != nullptr) asking = adopted_->parent;
    if (depth_ == 0) {
      qels_parser_give_control(parser_, asking, done_);
      if (adopted_ != nullptr) release_emptied(adopted_);
      return;
    }
    qels_processor *innermost = asking;
    for (std::uint32_t level = 0; level < depth_; ++level)
      innermost = level == 0 && adopted_ != nullptr ? give_back(adopted_, &open_[0])
                                                    : as_processor(innermost, &open_[level]);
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
    return item_limit_ != 0 && items_ + more > item_limit_;
  }

  // The parser's count of items takes what was read; returns the number of bytes taken.
  std::uint32_t done_reading() noexcept {
    record_of(parser_)->total_items = items_;
    return pos_;
  }

  // A length or count: an integer marker of the length list and its payload, not negative.
  bool read_length(std::uint32_t *out) noexcept {
    if (!have(1)) return false;
    const std::uint8_t marker = bytes_[pos_];
    if (marker_tables[list_ints][marker] == nullptr) return false;
    const std::uint8_t *p = bytes_ + pos_ + 1;
    std::int64_t number = 0;
    std::uint32_t width = 0;
    switch (marker) {
      case marker_int8:
        width = 1;
        if (have(2)) number = static_cast<std::int8_t>(p[0]);
        break;
      case marker_uint8:
        width = 1;
        if (have(2)) number = p[0];
        break;
      case marker_int16:
        width = 2;
        if (have(3)) number = static_cast<std::int16_t>((p[0] << 8) | p[1]);
        break;
      default:  // int32
        width = 4;
        if (have(5))
          number =
              static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                        (std::uint32_t{p[2]} << 8) | p[3]);
        break;
    }
    if (!have(1 + width) || number < 0) return false;
    pos_ += 1 + width;
    *out = static_cast<std::uint32_t>(number);
    return true;
  }

  bool text_length_allowed(std::uint32_t length) const noexcept {
    const qels_parser_settings *settings = parser_->settings;
    return settings == nullptr || settings->limit_string_length == 0 ||
           settings->limit_string_length >= length;
  }

  // A string or number text as its processor builds it.
  qels_prmtv *build_text(qels_prmtv_type type, const void *text,
                         std::uint32_t length) const noexcept {
    qels_prmtv *value = nullptr;
    if (length == 0) {
      if (type == QELS_TYPE_STR)
        qels_prmtv_str(lib_, 0, empty_text, &value);
      else
        qels_prmtv_hpn(lib_, 0, empty_text, &value);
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
    if (!read_length(&length) || !text_length_allowed(length) || !have(length)) {
      pos_ = start;
      return step::stop;
    }
    if (type == QELS_TYPE_HPN) {
      qels_bool valid = QELS_FALSE;
      qels_prmtv_is_valid_hpn(length, reinterpret_cast<const char *>(bytes_ + pos_), &valid);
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
    const qels_parser_settings *settings = parser_->settings;
    const bool levels_counted = settings != nullptr && settings->limit_recursion_level != 0;
    if (levels_counted && settings->limit_recursion_level < parser_->recursion_level + 1)
      return step::stop;
    const std::uint32_t start = pos_;
    if (!have(1)) return step::stop;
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
      if (!read_length(&count) || count_past_limit(parser_, count) || past_budget(count)) {
        pos_ = start;
        return step::stop;
      }
      items_ += count;
      state.has_length = 1;
      state.length = count;
      if (is_object) {
        state.object = new_counted_object(lib_, &state, count);
      } else {
        const array_state array = array_part(state);
        state.object = new_counted_array(lib_, &array, count);
      }
      if (count == 0) {
        *out = state.object;
        return step::value;
      }
    }
    if (levels_counted) ++parser_->recursion_level;
    push(state, is_object);
    return step::opened;
  }

  // The next item (or member, or end) of the innermost container.
  step next_in_innermost() noexcept {
    open_container &innermost = open_[depth_ - 1];
    object_state &state = innermost.state;
    const std::uint32_t start = pos_;
    const std::uint64_t items_before = items_;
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

  // An item of an array: its value, the end of the array (a value, the array), or `stop`.
  step read_item(object_state &state, qels_prmtv **out) noexcept {
    if (state.has_type == 1) return read_value(state.type_factory->marker, out);
    if (!have(1)) return step::stop;
    const std::uint8_t marker = bytes_[pos_];
    if (state.has_length == 0) {
      if (marker == marker_array_end) {
        ++pos_;
        close();
        return step::closed;
      }
      if (container_full(parser_, state.count) || past_budget(1)) return step::stop;
      ++items_;
    }
    if (marker_tables[list_array_counted_item][marker] == nullptr) return step::stop;
    ++pos_;
    return read_value(marker, out);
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
      if (container_full(parser_, state.count) || past_budget(1)) return step::stop;
      ++items_;
    }
    std::uint32_t key_length = 0;
    if (!read_length(&key_length) || !text_length_allowed(key_length) || !have(key_length))
      return step::stop;
    const char *key = reinterpret_cast<const char *>(bytes_ + pos_);
    pos_ += key_length;
    state.key = key_length == 0 ? empty_text : const_cast<char *>(key);
    state.key_length = key_length;
    if (state.has_type == 1) return read_member_value(state.type_factory->marker, out);
    if (!have(1) || marker_tables[list_top][bytes_[pos_]] == nullptr) return step::stop;
    return read_member_value(bytes_[pos_++], out);
  }

  step read_member_value(std::uint8_t marker, qels_prmtv **out) noexcept {
    object_state &state = open_[depth_ - 1].state;
    std::uint32_t width = 0;
    if (state.pending.count != 0 && scalar_payload_width(marker, &width) && have(width)) {
      // The object's members wait already: a scalar waits unbuilt, and no value is handed on.
      store_unbuilt_member(parser_, &state, marker, bytes_ + pos_, width);
      pos_ += width;
      *out = nullptr;
      return step::value;
    }
    // Mark the member's value as expected before a container of it may move the records.
    state.state = expects_value;
    const step outcome = read_value(marker, out);
    if (outcome == step::stop) open_[depth_ - 1].state.state = expects_key_length;
    return outcome;
  }

  // ---- building ----

  void push(const object_state &state, bool is_object) noexcept {
    if (depth_ == capacity_) grow();
    open_[depth_++] = open_container{state, is_object};
  }

  void grow() noexcept {
    const std::uint32_t capacity = capacity_ * 2;
    auto *grown = alloc_array<open_container>(lib_, capacity);
    std::memcpy(static_cast<void *>(grown), open_, sizeof(open_container) * depth_);
    if (open_ != inline_open_) free_block(lib_, open_);
    open_ = grown;
    capacity_ = capacity;
  }

  // Ends the innermost container and hands its value to the one around it, which may end
  // with it (or makes it the value read).
  void close() noexcept {
    for (;;) {
      open_container &closed = open_[depth_ - 1];
      if (closed.is_object && closed.state.object != nullptr)
        store_pending_members(parser_, &closed.state);
      qels_prmtv *value = closed.state.object;
      if (value == nullptr)
        value = closed.is_object ? new_empty_object(lib_) : new_empty_array(lib_);
      qels_parser_down_recursion_level(parser_);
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
  bool take_item(qels_prmtv *item) noexcept {
    return open_[depth_ - 1].is_object ? set_member(item) : add_item(item);
  }

  bool add_item(qels_prmtv *item) noexcept {
    object_state &state = open_[depth_ - 1].state;
    if (state.object == nullptr) qels_prmtv_array(lib_, &state.object);
    qels_glue_array *glue = record_of<prmtv_array_record>(state.object)->glue;
    if (glue->add_last(glue, item) != QELS_OK) {
      // Only a container that cannot hold one more item refuses; the item stays ours.
      qels_prmtv_free(&item);
      fail(parser_, kContainerLimit);
      failed_ = true;
      return false;
    }
    return counted_item_done(state);
  }

  // Stores the member whose value is complete (null: a member that waits with its value
  // unbuilt, stored already).
  bool set_member(qels_prmtv *value) noexcept {
    object_state &state = open_[depth_ - 1].state;
    if (value != nullptr) {
      if (state.object == nullptr) qels_prmtv_object(lib_, &state.object);
      // The key is in the input, or (when a processor began the member) in its string value.
      if (!store_member(parser_, &state, value)) {
        failed_ = true;
        return false;
      }
    }
    state.state = expects_key_length;
    return counted_item_done(state);
  }

  // Counts the item; a counted container that got its last one is complete.
  static bool counted_item_done(object_state &state) noexcept {
    ++state.count;
    return state.has_length == 1 && state.count == state.length;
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

  // The processor of a container that resume took over, with the container's state as it is
  // now.
  qels_processor *give_back(qels_processor *processor, open_container *open) noexcept {
    if (!open->is_object) {
      *state_of<array_state>(processor) = array_part(open->state);
    } else {
      object_state *state = state_of<object_state>(processor);
      *state = open->state;
      own_waiting_keys(&state->pending);
      if (open->state.state == expects_value) key_member(state, open->state);
    }
    return processor;
  }

  // Releases the processor of a container that resume took over and ended: what it held has
  // been handed on.
  static void release_emptied(qels_processor *processor) noexcept {
    if (processor->got_control == qels_processor_object_got_control) {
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
    state->key = nullptr;
    state->key_length = 0;
    state->key_value = nullptr;
    take_object_key(state, open.key_value != nullptr
                               ? open.key_value
                               : build_text(QELS_TYPE_STR, open.key, open.key_length));
  }

  // The processor the byte-wise path would have for the open container at this point.
  qels_processor *as_processor(qels_processor *parent, open_container *open) noexcept {
    if (!open->is_object) {
      qels_processor *processor = new_processor<array_state>(
          parent, "array", qels_processor_array_got_control, nullptr, qels_processor_array_free);
      *state_of<array_state>(processor) = array_part(open->state);
      return processor;
    }
    qels_processor *processor = new_processor<object_state>(
        parent, "object", qels_processor_object_got_control, nullptr, qels_processor_object_free);
    object_state *state = state_of<object_state>(processor);
    *state = open->state;
    own_waiting_keys(&state->pending);
    if (open->state.state == expects_value) key_member(state, open->state);
    return processor;
  }

  // Copies the keys that waiting members borrow from the input, which is gone once the parse
  // call returns, into one block, which the first of them owns.
  void own_waiting_keys(pending_members *pending) const noexcept {
    auto borrows = [](const pending_member &member) {
      return member.key_value == nullptr && member.key_block == nullptr && member.key_length != 0;
    };
    if (pending->borrowed_from == pending->count) return;
    pending_member *const first = pending->members + pending->borrowed_from;
    pending_member *const end = pending->members + pending->count;
    pending->borrowed_from = pending->count;
    std::uint64_t bytes = 0;
    for (const pending_member *member = first; member != end; ++member)
      if (borrows(*member)) bytes += member->key_length;
    if (bytes == 0) return;
    char *copy = alloc_array<char>(lib_, bytes);
    void *block = copy;
    for (pending_member *member = first; member != end; ++member) {
      if (!borrows(*member)) continue;
      std::memcpy(copy, member->key, member->key_length);
      member->key = copy;
      copy += member->key_length;
      member->key_block = block;  // the first one owns it
      block = nullptr;
    }
  }

  qels_parser *parser_;
  qels_library *lib_;
  const std::uint8_t *bytes_;
  std::uint32_t end_;
  std::uint32_t pos_ = 0;
  // Items and members announced within the top-level value, the parser's count (see
  // limit_total_items) as reading goes on; and the budget, 0 for none.
  std::uint64_t items_;
  const std::uint32_t item_limit_;
  qels_prmtv *done_ = nullptr;
  qels_processor *adopted_ = nullptr;  // the container processor resume took over
  bool failed_ = false;
  static constexpr std::uint32_t kInlineDepth = 32;
  open_container inline_open_[kInlineDepth];
  open_container *open_ = inline_open_;
  std::uint32_t depth_ = 0;
  std::uint32_t capacity_ = kInlineDepth;
};

}  // namespace

// Whether the selection processor asks for the next item, member or end of a plain or counted
// array or object of the library's own processors, which the reader can take over.
bool asks_for_next_item(const selection_record *selection) noexcept {
  const qels_processor *container = selection->pub.processor.parent;
  const qels_processor_selected_factory_f selected = selection->pub.selected_factory;
  if (container->got_control == qels_processor_array_got_control &&
      container->free == qels_processor_array_free) {
    return (selection->list == list_array_item || selection->list == list_array_first_item ||
            selection->list == list_array_counted_item) &&
           (selected == qels_processor_array_selected_factory ||
            selected == qels_processor_top_selected_factory);
  }
  if (container->got_control == qels_processor_object_got_control &&
      container->free == qels_processor_object_free) {
    const object_state *state = state_of<object_state>(const_cast<qels_processor *>(container));
    if (state->state == expects_value)
      return selection->list == list_top && state->has_type == 0 &&
             selected == qels_processor_top_selected_factory;
    return state->state == expects_key_length &&
           (selection->list == list_object_key || selection->list == list_object_first_key ||
            selection->list == list_object_counted_key) &&
           (selected == qels_processor_object_selected_factory ||
            selected == qels_processor_top_selected_factory);
  }
  return false;
}

std::uint32_t take_whole_value(qels_processor *processor, const std::uint8_t *bytes,
                               std::uint32_t available, bool counted) noexcept {
  if (available == 0 || processor->read_char != qels_processor_next_object_read_char) return 0;
  const auto *selection = reinterpret_cast<const selection_record *>(processor);
  if (selection->list == list_foreign) return 0;
  qels_parser *parser = processor->parser;
  qels_processor *asking = processor->parent;
  const bool resumes = asks_for_next_item(selection);
  bool is_item = false;
  if (!resumes) {
    const qels_processor_factory *factory = marker_tables[selection->list][bytes[0]];
    if (factory != &qels_processor_factory_str && factory != &qels_processor_factory_hpn &&
        factory != &qels_processor_factory_array && factory != &qels_processor_factory_object)
      return 0;
    // The callbacks that create the value's processor and give it control, after the limit
    // check of arrays (a refusal takes the byte-wise path with its message).
    const qels_processor_selected_factory_f selected = selection->pub.selected_factory;
    is_item = selected == qels_processor_array_selected_factory;
    if (is_item) {
      if (container_full(parser, state_of<array_state>(asking)->count) ||
          items_past_budget(parser, 1))
        return 0;
    } else if (selected != qels_processor_top_selected_factory) {
      return 0;
    }
  }
  whole_value_reader reader(parser, bytes, available);
  const std::uint32_t taken = resumes ? reader.resume(asking) : reader.read(is_item);
  if (taken == 0) return 0;
  // The bytes but the last count before the value is handed up (which may reset the count),
  // the last one after, as byte by byte.
  if (counted) parser->bytes_since_last_callback += taken - 1;
  reader.hand_over(asking);
  release_processor(processor);
  return taken;
}

}  // namespace qels::internal
