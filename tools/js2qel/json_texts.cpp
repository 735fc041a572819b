#include "json_texts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "../common/input.hpp"
#include "json_reader.hpp"

namespace js2qel {

namespace {

// Standard input is read in pieces of up to this many bytes (as many as a pipe holds).
constexpr std::size_t kReadSize = 1 << 16;
// Bytes already taken are dropped from the buffer once there are this many of them and they
// are the larger part of it.
constexpr std::size_t kCompactAt = 1 << 16;
// A block that has grown beyond this many bytes for a large text shrinks back once the text has
// been taken.
constexpr std::size_t kShrinkAt = 1 << 20;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset of the bracket that opens an array or object more than most_nesting() levels deep
// in the first `length` bytes of a text, or `length` when there is none (always without a
// limit, when jansson's own stands). Strings are skipped
// with their escapes; the bytes need not be valid JSON.
std::size_t too_deep_at(const char *text, std::size_t length) {
  const std::size_t most = most_nesting();
  if (most == 0) return length;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < length; ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\')
        ++at;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > most) return at;
    } else if ((c == ']' || c == '}') && depth != 0) {
      --depth;
    }
  }
  return length;
}

// Whether jansson counts the byte as a character of a line: it counts the first byte of each
// UTF-8 sequence.
bool starts_character(unsigned char c) { return c < 0x80 || (c >= 0xC2 && c <= 0xF4); }

uint64_t count_characters_bytewise(const char *at, const char *end) {
  uint64_t characters = 0;
  for (; at != end; ++at) characters += starts_character(static_cast<unsigned char>(*at)) ? 1 : 0;
  return characters;
}

// The characters jansson counts in [at, end), eight at a time where all eight are ASCII.
uint64_t count_characters(const char *at, const char *end) {
  uint64_t characters = 0;
  for (; end - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    characters += (word & 0x8080808080808080u) == 0 ? 8 : count_characters_bytewise(at, at + 8);
  }
  return characters + count_characters_bytewise(at, end);
}

// Moves `place` over the bytes [at, end): lines are counted a line at a time, and only the
// last line's characters.
void advance(JsonErrorPlace &place, const char *at, const char *end) {
  place.position += static_cast<uint64_t>(end - at);
  while (const void *line_break = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
    ++place.line;
    place.column = 0;
    at = static_cast<const char *>(line_break) + 1;
  }
  place.column += count_characters(at, end);
}

}  // namespace

// The bytes of standard input from the text's first byte on, as the reader asks for them.
class JsonTexts::Unread : public ReaderInput {
 public:
  explicit Unread(JsonTexts &texts) : texts_(texts) {}
  const char *data() const override { return texts_.buffer_.data() + texts_.start_; }
  std::size_t size() const override { return texts_.buffer_.size() - texts_.start_; }
  bool more() override { return texts_.have(size()); }

 private:
  JsonTexts &texts_;
};

InputBytes::~InputBytes() { std::free(bytes_); }

char *InputBytes::room(std::size_t count) {
  if (capacity_ - size_ < count) {
    const std::size_t capacity = std::max(capacity_ * 2, size_ + count);
    void *grown = std::realloc(bytes_, capacity);
    if (grown == nullptr) return nullptr;
    bytes_ = static_cast<char *>(grown);
    capacity_ = capacity;
  }
  return bytes_ + size_;
}

void InputBytes::drop(std::size_t count) {
  size_ -= count;
  std::memmove(bytes_, bytes_ + count, size_);
  // A large text leaves a large block behind: its memory goes back for the values.
  if (capacity_ > kShrinkAt && size_ < capacity_ / 4) {
    const std::size_t capacity = std::max(size_, 2 * kReadSize);
    if (void *shrunk = std::realloc(bytes_, capacity)) {
      bytes_ = static_cast<char *>(shrunk);
      capacity_ = capacity;
    }
  }
}

JsonTexts::Next JsonTexts::begin() {
  if (last_text_ != 0) {
    if (have(last_text_) && !is_json_space(buffer_[start_ + last_text_])) {
      // Read again with jansson's own check for the end of the input: it names what follows.
      json_t *again = load(JSON_DECODE_ANY);
      if (again != nullptr) {
        // Only a zero byte gets here: jansson was fed the input up to it, the text alone.
        json_decref(again);
        std::snprintf(error_.text, sizeof error_.text, "end of file expected");
        place_in_text(last_text_);
      }
      return fail();
    }
    if (read_failed_) return fail();
    take_text();
  }
  while (have(0) && is_json_space(buffer_[start_])) take(1);
  if (read_failed_) return fail();
  if (start_ == buffer_.size()) return Next::end;
  return Next::text;
}

void JsonTexts::place_in_text(std::size_t offset) {
  const char *text = buffer_.data() + start_;
  JsonErrorPlace place{1, 0, 0};
  advance(place, text, text + offset);
  error_.line = static_cast<int>(place.line);
  error_.column = static_cast<int>(place.column);
  error_.position = static_cast<int>(place.position);
}

namespace {

// What jansson refuses in a text only because its tree cannot hold it.
bool beyond_the_tree(const json_error_t &error) {
  const enum json_error_code code = json_error_code(&error);
  return code == json_error_numeric_overflow || code == json_error_null_byte_in_key;
}

}  // namespace

JsonTexts::Next JsonTexts::read(const ReaderContexts &contexts, bool jansson_first, Text *out) {
  out->ubjson.clear();
  out->json = nullptr;
  out->written.clear();
  stand_ins_.clear();
  if (jansson_first) {
    const Next next = load_text(&out->json);
    if (next != Next::json_error || !beyond_the_tree(error_)) return next;
  }
  Unread unread(*this);
  ReadText read{};
  const bool taken = read_json_text(contexts, unread, &read);
  stand_ins_ = std::move(read.stand_ins);
  if (!taken) {
    const bool stood_in = !stand_ins_.empty();
    const Next next = load_text(&out->json);
    if (next != Next::text || !stood_in) return next;
    // jansson's tree holds the stand-ins, not the text's value.
    json_decref(out->json);
    out->json = nullptr;
    return Next::too_large;
  }
  if (jansson_first) out->written.assign(buffer_.data() + start_, read.length);
  text_read(read.length);
  out->ubjson = std::move(read.ubjson);
  return Next::text;
}

JsonTexts::Next JsonTexts::load_text(json_t **out) {
  json_t *json = load(JSON_DECODE_ANY | JSON_DISABLE_EOF_CHECK);
  // With the end check off, jansson gives the length of the text it read as the position, the
  // byte it looked at beyond a number or a literal not included; after an error, the place of
  // the error. Nesting beyond the programs' limit before that place is the error to report.
  const auto read = static_cast<std::size_t>(std::max(error_.position, 0));
  const std::size_t deep = too_deep_at(buffer_.data() + start_, std::min(read, fed_));
  if (deep < std::min(read, fed_)) {
    json_decref(json);
    refuse_nesting(deep);
    return fail();
  }
  if (json == nullptr) return fail();
  text_read(read);
  *out = json;
  return Next::text;
}

void JsonTexts::refuse_nesting(std::size_t offset) {
  // As jansson reports an error: just past the byte it refuses, and "near" that token.
  std::memset(error_.text, 0, sizeof error_.text);
  std::snprintf(error_.text, sizeof error_.text, "nesting deeper than %zu levels near '%c'",
                most_nesting(), buffer_[start_ + offset]);
  place_in_text(offset + 1);
}

void JsonTexts::text_read(std::size_t length) {
  last_text_ = length;
  // What follows the text is looked at only when it is there or can be read without waiting:
  // waiting here would hold the text's value back until more input comes. When it is white
  // space or the end of the input, the text's bytes go at once, before its value is written.
  const std::size_t after = start_ + length;
  if (after == buffer_.size() && !qels_tools::input_would_wait()) have(length);
  const bool ended = after == buffer_.size() && at_end_;
  if (ended || (after < buffer_.size() && is_json_space(buffer_[after]))) take_text();
}

void JsonTexts::take_text() {
  take(last_text_);
  last_text_ = 0;
  stand_ins_.clear();
}

std::size_t JsonTexts::feed(void *buffer, std::size_t size, void *reader) {
  auto &self = *static_cast<JsonTexts *>(reader);
  if (!self.have(self.fed_)) return self.read_failed_ ? static_cast<std::size_t>(-1) : 0;
  // jansson's lexer skips a zero byte it is fed, so `[1<NUL>,2]` would load as [1,2] and every
  // place it reports after it would be one byte short. JSON has no zero byte anywhere: the
  // text ends for jansson where one stands, which it then reports at the right place.
  const char *from = self.buffer_.data() + self.start_ + self.fed_;
  std::size_t count = std::min(size, self.buffer_.size() - self.start_ - self.fed_);
  if (const void *zero = std::memchr(from, '\0', count))
    count = static_cast<const char *>(zero) - from;
  std::memcpy(buffer, from, count);
  self.show_stand_ins(static_cast<char *>(buffer), self.fed_, count);
  self.fed_ += count;
  return count;
}

void JsonTexts::show_stand_ins(char *bytes, std::size_t at, std::size_t count) {
  const std::size_t end = at + count;
  for (; next_stand_in_ < stand_ins_.size(); ++next_stand_in_) {
    const StandIn &stand_in = stand_ins_[next_stand_in_];
    if (stand_in.offset >= end) return;
    const std::size_t stand_in_end = stand_in.offset + stand_in.length;
    for (std::size_t i = std::max(stand_in.offset, at); i < std::min(stand_in_end, end); ++i) {
      bytes[i - at] = stand_in.byte(i - stand_in.offset);
    }
    // One that goes on beyond these bytes goes on in the next ones.
    if (stand_in_end > end) return;
  }
}

bool JsonTexts::have(std::size_t index) {
  while (start_ + index >= buffer_.size()) {
    if (at_end_ || read_failed_) return false;
    char *room = buffer_.room(kReadSize);
    if (room == nullptr) {
      errno = ENOMEM;
      read_failed_ = true;
      return false;
    }
    const ssize_t got = qels_tools::read_input(room, kReadSize);
    if (got > 0) buffer_.added(static_cast<std::size_t>(got));
    if (got < 0) read_failed_ = true;
    if (got == 0) at_end_ = true;
  }
  return true;
}

void JsonTexts::take(std::size_t count) {
  const char *at = buffer_.data() + start_;
  advance(place_, at, at + count);
  start_ += count;
  if (start_ >= kCompactAt && start_ * 2 >= buffer_.size()) {
    buffer_.drop(start_);
    start_ = 0;
  }
}

json_t *JsonTexts::load(std::size_t flags) {
  fed_ = 0;
  next_stand_in_ = 0;
  return json_load_callback(feed, this, flags | JSON_ALLOW_NUL, &error_);
}

JsonTexts::Next JsonTexts::fail() {
  if (read_failed_) return Next::read_failed;
  // jansson counts from the first byte it was given, which is place_ in the whole input.
  const auto line = static_cast<uint64_t>(std::max(error_.line, 1));
  const auto column = static_cast<uint64_t>(std::max(error_.column, 0));
  error_place_.line = place_.line + line - 1;
  error_place_.column = line == 1 ? place_.column + column : column;
  error_place_.position = place_.position + static_cast<uint64_t>(std::max(error_.position, 0));
  return Next::json_error;
}

}  // namespace js2qel
