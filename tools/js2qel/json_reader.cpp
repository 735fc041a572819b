// The reader of the JSON texts that jansson need not see: one pass over the bytes, containers
// on an explicit stack, each container built while it is open and encoded as it closes.

#include "json_reader.hpp"
#include "../common/release.hpp"

#include <jansson.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/key_order.hpp"
#include "common/utf8.hpp"
#include "encoding_cursor.hpp"

extern "C" {
void js2qel_reader_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                              uint32_t length);
void js2qel_reader_writer_context_free(qels_writer_context *context);
}

namespace js2qel {

namespace {

std::size_t nesting_limit = kDefaultMostNesting;

// As deep as the programs read (most_nesting()), and not as deep as jansson refuses: the deeper
// texts are left to jansson, and are refused after it has read them.
std::size_t max_depth() {
  constexpr std::size_t kBelowJansson = JSON_PARSER_MAX_DEPTH - 1;
  return nesting_limit == 0 || nesting_limit > kBelowJansson ? kBelowJansson : nesting_limit;
}

// Integers of up to this many digits cannot overflow 64 bits.
constexpr std::size_t kSafeDigits = 18;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What may follow a number or a literal for the reader to take it: what ends it in every
// context. Anything else (a letter, a dot, a byte outside ASCII) jansson judges.
bool ends_token(int c) { return c < 0 || is_space(c) || c == ',' || c == ']' || c == '}'; }

// How many bytes from `at` on are plain string bytes (printable ASCII but '"' and '\\'),
// looked at eight at a time. Each term marks the top bit of the bytes of a word that are below
// 0x20, equal to '"', equal to '\\' or at or above 0x80; a term may mark a byte wrongly only
// above one it marks rightly, so the lowest mark of all is exact.
std::size_t plain_run(const char *at, std::size_t available) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  auto below = [](uint64_t word, uint64_t bound) {
    return (word - kOnes * bound) & ~word & kHighs;
  };
  std::size_t run = 0;
  for (; available - run >= 8; run += 8) {
    uint64_t word;
    std::memcpy(&word, at + run, 8);
    const uint64_t marks = below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
                           below(word ^ (kOnes * '\\'), 1) | (word & kHighs);
    if (marks != 0) return run + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
  return run;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string &text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The bytes of a string once read: a piece of the input (by offset, as the input may move)
// when it held no escape, else the decoded text.
struct StringText {
  bool decoded;
  std::size_t offset;
  std::size_t length;
};

class Reader {
 public:
  Reader(const ReaderContexts &contexts, ReaderInput &input)
      : contexts_(contexts), input_(input), data_(input.data()), size_(input.size()) {}
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  ~Reader() {
    for (Member &member : members_) qels_tools::release(member.value);
    for (Open &open : open_) qels_tools::release(open.container);
    qels_tools::release(root_);
    qels_tools::release(writer_);
  }

  // Reads the text; the stand-ins go to `out` whether it is taken or not.
  bool read(ReadText *out) {
    const bool taken = read_text(out);
    out->stand_ins = std::move(stand_ins_);
    return taken;
  }

 private:
  bool read_text(ReadText *out) {
    if (!begin_value()) return false;
    while (!open_.empty()) {
      if (!skip_space()) return false;
      const unsigned char c = static_cast<unsigned char>(data_[at_]);
      Open &top = open_.back();
      const char closing = top.object ? '}' : ']';
      if (c == closing) {
        ++at_;
        if (!close_container()) return false;
        continue;
      }
      if (top.filled) {
        if (c != ',') return false;
        ++at_;
        if (!skip_space()) return false;
      }
      top.filled = true;
      // `top` is not used past this point: a container value grows the stack.
      if (top.object && !member_key()) return false;
      if (!begin_value()) return false;
    }
    if (root_ != nullptr) {
      // A scalar text: its encoding is the writer's alone.
      if (!encode(root_)) return false;
      qels_tools::release(root_);
      spans_.push_back({0, encoded_.size(), Span::bytes});
      root_encoding_ = {0, 1, encoded_.size()};
    }
    join(root_encoding_, out->ubjson);
    out->length = at_;
    return true;
  }

  // Where the bytes of a container's encoding are, in order: a run of encoded_, or the spans
  // of a container item's encoding without its opening marker.
  struct Span {
    enum Kind : uint32_t { bytes, item_payload };
    std::size_t start;   // bytes: offset in encoded_; item: the item's first span
    std::size_t length;  // bytes: how many; item: how many spans
    Kind kind;
  };

  // The encoding of a closed container: its spans, and its length in bytes.
  struct Encoding {
    std::size_t first_span;
    std::size_t span_count;
    uint64_t length;
  };

  // What a member or an array item that is a container is, beside the place of a stand-in's
  // encoding in items_: none (a scalar), or a container kept whole.
  static constexpr std::size_t kNoItem = SIZE_MAX;
  static constexpr std::size_t kKeptItem = SIZE_MAX - 1;

  // A container of at most this many values (itself and everything in it) that holds no
  // stand-in is not encoded on its own: it stays in its parent, which the writer then
  // encodes with it. Small containers so cost neither a call of the writer nor a stand-in.
  static constexpr uint64_t kKeptWeight = 64;

  struct Open {
    // Owned: the items and members read so far, each container among them stood in for by an
    // empty container of its kind, whose encoding takes the place of the item's own.
    qels_prmtv *container;
    bool object;
    bool filled;                // an item or member has been read: the next one comes after a ','
    std::size_t first_member;   // of an object: where its members start in members_
    std::size_t first_item;     // where the encodings of its container items start in items_
    std::size_t first_decoded;  // where the decoded keys of its members start in decoded_keys_
    std::size_t first_slot;     // of an array: where its container items start in array_slots_
    uint64_t weight;            // the values in it and itself, stand-ins counting one
  };

  // A member read but not yet stored. JSON text keeps its own key order, and the dictionary
  // stores members in ascending key order: members arriving in that order go in at its end at
  // once, in any other order each would be a search. So an object's members wait here until
  // it closes, and go in sorted.
  struct Member {
    StringText key;     // in the input, or in decoded_keys_ when it held an escape
    qels_prmtv *value;  // owned until stored
    std::size_t item;   // a stand-in's encoding in items_, kKeptItem or kNoItem
  };

  // A member's key as the sort sees it; `order` is its place in the text, which breaks ties.
  struct SortKey {
    uint64_t prefix;
    const char *text;
    uint32_t length;
    uint32_t order;
  };

  // The dictionary's key order (qels_tools::compare_keys), the prefixes compared first.
  static int compare_keys(const SortKey &a, const SortKey &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    const uint32_t common = std::min(a.length, b.length);
    if (common > 8) {
      const int order = std::memcmp(a.text + 8, b.text + 8, common - 8);
      if (order != 0) return order;
    }
    if (a.length == b.length) return 0;
    return a.length < b.length ? -1 : 1;
  }

  const char *key_text(const StringText &key) const {
    return key.decoded ? decoded_keys_.data() + key.offset : data_ + key.offset;
  }

  // Stores the waiting members of an object that closes, in ascending key order, and notes
  // in order_ the container members that it keeps (kept whole, or stood in for). Of members with
  // equal keys the last one wins, as it would have set one by one.
  bool store_members(const Open &object) {
    const std::size_t first = object.first_member;
    const std::size_t count = members_.size() - first;
    // More than an object can hold: jansson's tree takes it to the refusal.
    if (count > UINT32_MAX) return false;
    sort_keys_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const StringText &key = members_[first + i].key;
      const char *text = key_text(key);
      const auto length = static_cast<uint32_t>(key.length);
      sort_keys_.push_back(
          {qels_tools::key_prefix(length, text), text, length, static_cast<uint32_t>(i)});
    }
    const auto ascending = [](const SortKey &a, const SortKey &b) {
      const int order = compare_keys(a, b);
      return order != 0 ? order < 0 : a.order < b.order;
    };
    // Keys that arrive strictly ascending, as the library's own output has them, need neither
    // the sort nor the search for equal keys.
    bool strictly_ascending = true;
    for (std::size_t i = 1; i < count && strictly_ascending; ++i) {
      strictly_ascending = compare_keys(sort_keys_[i - 1], sort_keys_[i]) < 0;
    }
    if (!strictly_ascending) std::sort(sort_keys_.begin(), sort_keys_.end(), ascending);
    order_.clear();
    bool stored = true;
    for (std::size_t i = 0; i < count; ++i) {
      Member &member = members_[first + sort_keys_[i].order];
      // An earlier member whose key comes again is replaced.
      const bool replaced = i + 1 < count && compare_keys(sort_keys_[i], sort_keys_[i + 1]) == 0;
      if (replaced || !stored) {
        qels_tools::release(member.value);
        continue;
      }
      if (member.item != kNoItem) order_.push_back(member.item);
      // The object takes the value over, also when it refuses it.
      stored = qels_prmtv_object_set(object.container, sort_keys_[i].length, sort_keys_[i].text,
                                     member.value) == QELS_OK;
      member.value = nullptr;
    }
    members_.resize(first);
    return stored;
  }

  // The writer's encoding of `value`, appended to encoded_.
  bool encode(const qels_prmtv *value) {
    if (writer_ == nullptr &&
        qels_writer_new(contexts_.writer_lib, &writer_, &writer_context_) != QELS_OK) {
      writer_ = nullptr;
      return false;
    }
    const std::size_t before = encoded_.size();
    return qels_writer_write(writer_, value) == QELS_OK && encoded_.size() > before;
  }

  // Ends the innermost open container. A small one stays whole in its parent. Else its
  // encoding is the writer's encoding of it, with the encodings of its container items in the
  // places of their stand-ins; the container then goes, and a stand-in takes its place in its
  // parent.
  bool close_container() {
    Open &top = open_.back();
    if (top.object) {
      if (!store_members(top)) return false;
    } else {
      order_.assign(array_slots_.begin() + static_cast<std::ptrdiff_t>(top.first_slot),
                    array_slots_.end());
    }
    array_slots_.resize(top.first_slot);
    decoded_keys_.resize(top.first_decoded);
    const bool object = top.object;
    if (open_.size() > 1 && top.weight <= kKeptWeight && top.first_item == items_.size()) {
      qels_prmtv *kept = std::exchange(top.container, nullptr);
      const uint64_t weight = top.weight;
      open_.pop_back();
      open_.back().weight += weight;
      return place_container(kept, kKeptItem);
    }
    const std::size_t start = encoded_.size();
    if (!encode(top.container)) return false;
    qels_tools::release(top.container);
    Encoding encoding{spans_.size(), 0, 0};
    if (!splice(start, encoding)) return false;
    encoding.span_count = spans_.size() - encoding.first_span;
    items_.resize(top.first_item);
    open_.pop_back();
    if (open_.empty()) {
      root_encoding_ = encoding;
      return true;
    }
    items_.push_back(encoding);
    qels_prmtv *stand_in = nullptr;
    qels_library *lib = items_lib();
    if ((object ? qels_prmtv_object(lib, &stand_in) : qels_prmtv_array(lib, &stand_in)) !=
        QELS_OK) {
      return false;
    }
    open_.back().weight += 1;
    return place_container(stand_in, items_.size() - 1);
  }

  // Puts a closed container, or its stand-in, in the innermost open container: an array takes
  // it at its end, an object as the value of the member that the container's open left
  // waiting (its own members have gone).
  bool place_container(qels_prmtv *value, std::size_t item) {
    if (open_.back().object) {
      members_.back().value = value;
      members_.back().item = item;
      return true;
    }
    if (qels_prmtv_array_add_last(open_.back().container, value) != QELS_OK) {
      qels_tools::release(value);
      return false;
    }
    array_slots_.push_back(item);
    return true;
  }

  // Cuts the container's encoding, from encoded_[start] on, into spans around the payloads of
  // its stand-ins (order_ names its container items in their order, kept or stood in for), in
  // whose places go the encodings that order_ names (without their opening
  // marker: the stand-in's encoding kept one, or the container is typed and has none), and
  // adds up its length. False when the encoding is not what the stand-ins were written into,
  // or longer than UBJSON lengths of 32 bits can say.
  bool splice(std::size_t start, Encoding &encoding) {
    EncodingCursor cursor(encoded_.data(), start, encoded_.size());
    std::size_t run = start;
    uint64_t length = 0;
    std::size_t next = 0;
    const auto bytes_to = [&](std::size_t end) {
      if (end == run) return;
      spans_.push_back({run, end - run, Span::bytes});
      length += end - run;
    };
    const bool walked = cursor.container([&](char marker) {
      if (next == order_.size()) return false;
      const std::size_t slot = order_[next++];
      if (slot == kKeptItem) return cursor.skip(marker);
      // A stand-in is empty: its payload is its closing marker alone.
      const std::size_t payload = cursor.at();
      if (!cursor.take(1) || cursor.last() != (marker == '[' ? ']' : '}')) return false;
      const Encoding &item = items_[slot];
      bytes_to(payload);
      spans_.push_back({item.first_span, item.span_count, Span::item_payload});
      length += item.length - 1;
      run = cursor.at();
      return true;
    });
    if (!walked || next != order_.size()) return false;
    bytes_to(encoded_.size());
    encoding.length = length;
    return length <= UINT32_MAX;
  }

  // The bytes of the whole encoding, its items' spans in the places where they stand.
  void join(const Encoding &whole, std::string &out) {
    out.clear();
    out.reserve(whole.length);
    struct Range {
      std::size_t next;
      std::size_t end;
      bool unmarked;  // the range's first byte, a marker, is left out
    };
    std::vector<Range> ranges{{whole.first_span, whole.first_span + whole.span_count, false}};
    while (!ranges.empty()) {
      Range &range = ranges.back();
      if (range.next == range.end) {
        ranges.pop_back();
        continue;
      }
      const Span &span = spans_[range.next++];
      if (span.kind == Span::item_payload) {
        // `range` is not used past this point: the stack may grow.
        ranges.push_back({span.start, span.start + span.length, true});
        continue;
      }
      // An encoding starts with a run of bytes: its marker.
      const std::size_t skipped = range.unmarked ? 1 : 0;
      range.unmarked = false;
      out.append(encoded_, span.start + skipped, span.length - skipped);
    }
  }

  // The context of the containers at `depth`, and of what they hold but containers.
  qels_library *lib_at(std::size_t depth) const {
    return contexts_.libs[std::min(depth, contexts_.count - 1)];
  }
  // The context of the next item or member value: the innermost open container's, or the
  // outermost's for the text's value itself.
  qels_library *items_lib() const { return lib_at(open_.empty() ? 0 : open_.size() - 1); }

  // Makes the byte at at_ + count - 1 available. False at the end of the input.
  bool have(std::size_t count) {
    while (size_ - at_ < count) {
      const bool more = input_.more();
      // The bytes may have moved even when no more came.
      data_ = input_.data();
      size_ = input_.size();
      if (!more) return false;
    }
    return true;
  }

  // The byte at at_, or -1 at the end of the input.
  int peek() { return have(1) ? static_cast<unsigned char>(data_[at_]) : -1; }

  // Skips white space up to a byte that is none. False at the end of the input.
  bool skip_space() {
    for (;;) {
      while (at_ < size_) {
        if (!is_space(static_cast<unsigned char>(data_[at_]))) return true;
        ++at_;
      }
      if (!have(1)) return false;
    }
  }

  bool begin_value() {
    if (!skip_space()) return false;
    const unsigned char c = static_cast<unsigned char>(data_[at_]);
    switch (c) {
      case '{':
      case '[':
        return open_container(c == '{');
      case '"': {
        ++at_;
        StringText text{};
        qels_prmtv *value = nullptr;
        return string(text, scratch_) && text.length <= UINT32_MAX &&
               qels_prmtv_str(items_lib(), static_cast<uint32_t>(text.length),
                              text_of(text, scratch_), &value) == QELS_OK &&
               place(value);
      }
      case 't':
        return literal("true", qels_prmtv_true());
      case 'f':
        return literal("false", qels_prmtv_false());
      case 'n':
        return literal("null", qels_prmtv_null());
      default:
        return (c == '-' || is_digit(c)) && number();
    }
  }

  bool open_container(bool object) {
    if (open_.size() == max_depth()) return false;
    ++at_;
    qels_prmtv *container = nullptr;
    qels_library *lib = lib_at(open_.size());
    if ((object ? qels_prmtv_object(lib, &container) : qels_prmtv_array(lib, &container)) !=
        QELS_OK) {
      return false;
    }
    // In an object the member takes its key now; its value, the stand-in, comes at the close.
    if (!open_.empty() && open_.back().object) add_member(nullptr, kNoItem);
    open_.push_back({container, object, false, members_.size(), items_.size(), decoded_keys_.size(),
                     array_slots_.size(), 1});
    return true;
  }

  // A member under the key just read, waiting for its object to close.
  void add_member(qels_prmtv *value, std::size_t item) {
    StringText key = key_;
    if (key.decoded) {
      key.offset = decoded_keys_.size();
      decoded_keys_ += key_scratch_;
    }
    members_.push_back({key, value, item});
  }

  // Puts a new scalar in the innermost open container (under the member key just read), or
  // makes it the root. The container takes the value over, also when it refuses it.
  bool place(qels_prmtv *value) {
    if (open_.empty()) {
      root_ = value;
      return true;
    }
    Open &top = open_.back();
    top.weight += 1;
    if (top.object) {
      add_member(value, kNoItem);
      return true;
    }
    if (qels_prmtv_array_add_last(top.container, value) != QELS_OK) {
      qels_tools::release(value);
      return false;
    }
    return true;
  }

  // "key" : (the value is read next).
  bool member_key() {
    if (data_[at_] != '"') return false;
    ++at_;
    if (!string(key_, key_scratch_) || key_.length > UINT32_MAX) return false;
    // jansson refuses a key with a zero byte as soon as it has read the key.
    for (const std::size_t escape : zero_escapes_) {
      stand_ins_.push_back({escape, 6, StandIn::zero_escape});
    }
    if (!skip_space() || data_[at_] != ':') return false;
    ++at_;
    return true;
  }

  const char *text_of(const StringText &text, const std::string &decoded) const {
    return text.decoded ? decoded.data() : data_ + text.offset;
  }

  // The rest of a string after its opening quote, up to and with its closing quote.
  bool string(StringText &text, std::string &decoded) {
    const std::size_t start = at_;
    zero_escapes_.clear();
    for (;;) {
      while (at_ < size_) {
        at_ += plain_run(data_ + at_, size_ - at_);
        if (at_ == size_) break;
        const auto c = static_cast<unsigned char>(data_[at_]);
        if (c == '"') {
          text = {false, start, at_ - start};
          ++at_;
          return true;
        }
        if (c == '\\') {
          decoded.assign(data_ + start, at_ - start);
          return escaped_string(text, decoded);
        }
        if (c < 0x20) return false;
        if (c < 0x80) {
          ++at_;
        } else if (!utf8_sequence(decoded, false)) {
          return false;
        }
      }
      if (!have(1)) return false;
    }
  }

  // The rest of a string from its first escape on, decoded into `decoded`.
  bool escaped_string(StringText &text, std::string &decoded) {
    for (;;) {
      if (!have(1)) return false;
      const auto c = static_cast<unsigned char>(data_[at_]);
      if (c == '"') {
        text = {true, 0, decoded.size()};
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!escape(decoded)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        decoded += static_cast<char>(c);
        ++at_;
      } else if (!utf8_sequence(decoded, true)) {
        return false;
      }
    }
  }

  // One UTF-8 sequence at at_, checked, and copied to `decoded` when `copy`. Its bytes are
  // asked for one at a time, as jansson reads them: no read waits for a byte that the text may
  // not have.
  bool utf8_sequence(std::string &decoded, bool copy) {
    const auto first = static_cast<unsigned char>(data_[at_]);
    const std::size_t announced = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    for (std::size_t i = 1; i < announced; ++i) {
      if (!have(i + 1) || (static_cast<unsigned char>(data_[at_ + i]) & 0xC0u) != 0x80u) {
        return false;
      }
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(data_ + at_);
    const std::size_t length = qels_tools::utf8_sequence_length(bytes, announced);
    if (length == 0) return false;
    if (copy) decoded.append(data_ + at_, length);
    at_ += length;
    return true;
  }

  // Four hex digits after "\u", at at_.
  bool code_unit(uint32_t &unit) {
    unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_digit(static_cast<unsigned char>(peek()));
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // An escape at at_ (its backslash), decoded into `decoded`.
  bool escape(std::string &decoded) {
    if (!have(2)) return false;
    const char kind = data_[at_ + 1];
    at_ += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        decoded += kind;
        return true;
      case 'b':
        decoded += '\b';
        return true;
      case 'f':
        decoded += '\f';
        return true;
      case 'n':
        decoded += '\n';
        return true;
      case 'r':
        decoded += '\r';
        return true;
      case 't':
        decoded += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t code = 0;
    if (!code_unit(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code == 0) zero_escapes_.push_back(at_ - 6);
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (peek() != '\\') return false;
      ++at_;
      if (peek() != 'u') return false;
      ++at_;
      if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(decoded, code);
    return true;
  }

  bool literal(const char *word, qels_prmtv *value) {
    for (const char *letter = word; *letter != '\0'; ++letter, ++at_) {
      if (peek() != *letter) return false;
    }
    return ends_token(peek()) && place(value);
  }

  // Digits from at_ on; false when there is none.
  bool digits() {
    const std::size_t first = at_;
    // The bytes at hand first; more are asked for only where they end.
    do {
      while (at_ < size_ && is_digit(static_cast<unsigned char>(data_[at_]))) ++at_;
    } while (at_ == size_ && have(1));
    return at_ != first;
  }

  bool number() {
    const std::size_t start = at_;
    bool real = false;
    if (data_[at_] == '-') ++at_;
    if (peek() == '0') {
      ++at_;
      if (is_digit(static_cast<unsigned char>(peek()))) return false;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
      real = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
      real = true;
    }
    // The byte after the number, looked at first: making it available may move the bytes.
    const int after = peek();
    const char *first = data_ + start;
    const char *last = data_ + at_;
    qels_prmtv *value = nullptr;
    double real_number = 0;
    int64_t integer = 0;
    if (real ? real_value(first, last, real_number) : integer_value(first, last, integer)) {
      if (!ends_token(after)) return false;
      const qels_result made = real ? qels_prmtv_float64(items_lib(), real_number, &value)
                                    : qels_prmtv_int(items_lib(), integer, &value);
      return made == QELS_OK && place(value);
    }
    // Beyond what jansson holds. jansson reads the character after a number before it judges
    // the number, so when that is no UTF-8, the character is what it reports, naming the
    // number as written: it is shown no stand-in then.
    if (!character_follows()) return false;
    stand_ins_.push_back({start, at_ - start, StandIn::number});
    // A number that is the whole text ends where jansson ends it.
    if (!ends_token(after) && !open_.empty()) return false;
    const std::size_t length = at_ - start;
    return length <= UINT32_MAX &&
           qels_prmtv_hpn(items_lib(), static_cast<uint32_t>(length), data_ + start, &value) ==
               QELS_OK &&
           place(value);
  }

  // Whether the bytes at at_ are the end of the input or a character as jansson decodes it:
  // an ASCII byte (a zero byte, with which the caller ends the text, included) or a valid
  // UTF-8 sequence.
  bool character_follows() {
    const int c = peek();
    if (c < 0x80) return true;
    const auto first = static_cast<unsigned char>(c);
    const std::size_t announced = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    // A sequence cut short by the end of the input is none.
    have(announced);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data_ + at_);
    return qels_tools::utf8_sequence_length(bytes, std::min(announced, size_ - at_)) != 0;
  }

  // False when it does not fit 64 bits.
  static bool integer_value(const char *first, const char *last, int64_t &number) {
    const bool negative = *first == '-';
    const char *digit = negative ? first + 1 : first;
    if (static_cast<std::size_t>(last - digit) > kSafeDigits) {
      return std::from_chars(first, last, number).ec == std::errc();
    }
    int64_t magnitude = 0;
    for (; digit != last; ++digit) magnitude = magnitude * 10 + (*digit - '0');
    number = negative ? -magnitude : magnitude;
    return true;
  }

  // As strtod reads it, correctly rounded; false when it overflows float64. An underflow is
  // the nearest number to it (0 or a subnormal), as with jansson.
  static bool real_value(const char *first, const char *last, double &number) {
    const std::from_chars_result read = std::from_chars(first, last, number);
    if (read.ec == std::errc()) return read.ptr == last;
    const std::string text(first, last);
    errno = 0;
    number = std::strtod(text.c_str(), nullptr);
    return !(std::isinf(number) && errno == ERANGE);
  }

  const ReaderContexts &contexts_;
  ReaderInput &input_;
  const char *data_;
  std::size_t size_;
  std::size_t at_ = 0;
  qels_prmtv *root_ = nullptr;  // a scalar text's value
  Encoding root_encoding_{};    // a container text's encoding
  std::vector<Open> open_;
  std::vector<Member> members_;
  std::vector<SortKey> sort_keys_;
  // The decoded keys of the waiting members that held an escape.
  std::string decoded_keys_;
  // The encodings of the closed containers whose parent is still open, in the order they
  // closed, and the order of one container's in its own encoding.
  std::vector<Encoding> items_;
  std::vector<std::size_t> order_;
  // The container items of the open arrays, in their order: kKeptItem, or a stand-in's
  // encoding in items_.
  std::vector<std::size_t> array_slots_;
  // The writer's encodings of every container closed so far, and how they join up.
  std::string encoded_;
  std::vector<Span> spans_;
  qels_writer *writer_ = nullptr;
  qels_writer_context writer_context_{&encoded_, js2qel_reader_writer_context_would_write, nullptr,
                                      js2qel_reader_writer_context_free};
  // Where the stand-ins of the text go, and where the \u0000 escapes of the string being read
  // are.
  std::vector<StandIn> stand_ins_;
  std::vector<std::size_t> zero_escapes_;
  // The key of the member being read, and its decoded text when it held an escape.
  StringText key_{};
  std::string key_scratch_;
  // The decoded text of a string value that held an escape.
  std::string scratch_;
};

// All of the text at once.
class WholeText : public ReaderInput {
 public:
  WholeText(const char *text, std::size_t length) : text_(text), length_(length) {}
  const char *data() const override { return text_; }
  std::size_t size() const override { return length_; }
  bool more() override { return false; }

 private:
  const char *text_;
  std::size_t length_;
};

}  // namespace

}  // namespace js2qel

void js2qel_reader_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                              uint32_t length) {
  static_cast<std::string *>(context->userdata)
      ->append(reinterpret_cast<const char *>(bytes), length);
}

void js2qel_reader_writer_context_free(qels_writer_context *) {}

namespace js2qel {

std::size_t most_nesting() { return nesting_limit; }

void set_most_nesting(std::size_t levels) { nesting_limit = levels; }

bool read_json_text(const ReaderContexts &contexts, ReaderInput &input, ReadText *out) {
  if (contexts.count == 0) return false;
  Reader reader(contexts, input);
  return reader.read(out);
}

bool read_json_text(qels_library *lib, const char *text, std::size_t length, ReadText *out) {
  WholeText input(text, length);
  return read_json_text(ReaderContexts{&lib, 1, lib}, input, out);
}

}  // namespace js2qel
