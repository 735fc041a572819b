#include "json_texts.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../common/input.hpp"

namespace js2qel {

namespace {

// Standard input is read in pieces of this many bytes.
constexpr std::size_t kReadSize = 4096;
// Bytes already taken are dropped from the buffer once there are this many of them and they
// are the larger part of it.
constexpr std::size_t kCompactAt = 1 << 16;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether jansson counts the byte as a character of a line: it counts the first byte of each
// UTF-8 sequence.
bool starts_character(unsigned char c) { return c < 0x80 || (c >= 0xC2 && c <= 0xF4); }

}  // namespace

JsonTexts::Next JsonTexts::next(json_t **out) {
  if (last_text_ != 0) {
    if (have(last_text_) && !is_json_space(buffer_[start_ + last_text_])) {
      // Read again with jansson's own check for the end of the input: it names what follows.
      json_t *again = load(JSON_DECODE_ANY);
      if (again != nullptr) {
        // Nothing but a byte jansson's lexer skips and JSON does not could get here.
        json_decref(again);
        std::snprintf(error_.text, sizeof error_.text, "end of file expected");
        error_.line = 1;
        error_.column = 0;
        error_.position = static_cast<int>(last_text_);
      }
      return fail();
    }
    if (read_failed_) return fail();
    take(last_text_);
    last_text_ = 0;
  }
  while (have(0) && is_json_space(buffer_[start_])) take(1);
  if (read_failed_) return fail();
  if (any_text_ && start_ == buffer_.size()) return Next::end;

  json_t *json = load(JSON_DECODE_ANY | JSON_DISABLE_EOF_CHECK);
  if (json == nullptr) return fail();
  // With the end check off, jansson gives the length of the text it read as the position, the
  // byte it looked at beyond a number or a literal not included.
  last_text_ = static_cast<std::size_t>(error_.position);
  any_text_ = true;
  *out = json;
  return Next::text;
}

std::size_t JsonTexts::feed(void *buffer, std::size_t size, void *reader) {
  auto &self = *static_cast<JsonTexts *>(reader);
  if (!self.have(self.fed_)) return self.read_failed_ ? static_cast<std::size_t>(-1) : 0;
  const std::size_t count = std::min(size, self.buffer_.size() - self.start_ - self.fed_);
  std::memcpy(buffer, self.buffer_.data() + self.start_ + self.fed_, count);
  self.fed_ += count;
  return count;
}

bool JsonTexts::have(std::size_t index) {
  while (start_ + index >= buffer_.size()) {
    if (at_end_ || read_failed_) return false;
    const std::size_t held = buffer_.size();
    buffer_.resize(held + kReadSize);
    const ssize_t got = qels_tools::read_input(buffer_.data() + held, kReadSize);
    buffer_.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) read_failed_ = true;
    if (got == 0) at_end_ = true;
  }
  return true;
}

void JsonTexts::take(std::size_t count) {
  for (std::size_t i = start_; i < start_ + count; ++i) {
    const auto c = static_cast<unsigned char>(buffer_[i]);
    if (c == '\n') {
      ++place_.line;
      place_.column = 0;
    } else if (starts_character(c)) {
      ++place_.column;
    }
  }
  place_.position += count;
  start_ += count;
  if (start_ >= kCompactAt && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
}

json_t *JsonTexts::load(std::size_t flags) {
  fed_ = 0;
  return json_load_callback(feed, this, flags, &error_);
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
