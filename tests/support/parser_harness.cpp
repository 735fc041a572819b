#include "support/parser_harness.hpp"

#include "support/hex.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>

namespace qels_test {
namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  char buffer[128];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

void append_escaped(std::string &out, const char *text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    // Without the unsigned cast, a byte such as 0xe9 would be negative where char is signed and
    // would print as \xffffffe9 instead of \xe9.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte > 0x7e || byte == '"' || byte == '\\')
      out += format("\\x%02x", byte);
    else
      out.push_back(static_cast<char>(byte));
  }
}

template <typename Float, typename Bits>
std::string describe_float(const char *tag, Float number) {
  // A NaN compares unequal even to itself and may print without its payload, so its bits are shown
  // instead. Bits must have the same size as Float, or the copy would read past number or miss
  // part of it.
  if (std::isnan(number)) {
    Bits bits;
    std::memcpy(&bits, &number, sizeof bits);
    return format("%s(nan:%llx)", tag, static_cast<unsigned long long>(bits));
  }
  // Seventeen significant digits tell two different doubles apart, so equal text means equal
  // numbers; the float 0.1 shows as 0.10000000149011612.
  return format("%s(%.17g)", tag, static_cast<double>(number));
}

std::string describe_text(const qels_prmtv *value, bool number) {
  uint32_t length = 0;
  if (number) {
    EXPECT_EQ(QELS_OK, qels_prmtv_hpn_get_length(value, &length));
  } else {
    EXPECT_EQ(QELS_OK, qels_prmtv_str_get_length(value, &length));
  }
  std::string text(length, '\0');
  if (number) {
    EXPECT_EQ(QELS_OK, qels_prmtv_hpn_copy_text(value, text.data()));
  } else {
    EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, text.data()));
  }
  std::string out = number ? "H\"" : "\"";
  append_escaped(out, text.data(), text.size());
  out.push_back('"');
  return out;
}

std::string describe_array(const qels_prmtv *value) {
  std::string out = "[";
  qels_array_iterator *iterator = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(value, &iterator));
  bool first = true;
  while (qels_array_iterator_next(iterator) == QELS_OK) {
    qels_prmtv *item = nullptr;
    EXPECT_EQ(QELS_OK, qels_array_iterator_get(iterator, &item));
    if (!first) out += ", ";
    first = false;
    out += describe_value(item);
  }
  EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
  return out + "]";
}

std::string describe_object(const qels_prmtv *value) {
  std::string out = "{";
  qels_object_iterator *iterator = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(value, &iterator));
  bool first = true;
  while (qels_object_iterator_next(iterator) == QELS_OK) {
    uint32_t key_length = 0;
    EXPECT_EQ(QELS_OK, qels_object_iterator_get_key_length(iterator, &key_length));
    std::string key(key_length, '\0');
    EXPECT_EQ(QELS_OK, qels_object_iterator_copy_key(iterator, key.data()));
    qels_prmtv *member = nullptr;
    EXPECT_EQ(QELS_OK, qels_object_iterator_get_value(iterator, &member));
    if (!first) out += ", ";
    first = false;
    out.push_back('"');
    append_escaped(out, key.data(), key.size());
    out += "\": ";
    out += describe_value(member);
  }
  EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
  return out + "}";
}

const std::regex &unknown_marker() {
  // Compiled once, on the first call. The first group accepts a minus sign, so a position before
  // the start of the current chunk is matched too.
  static const std::regex pattern("^At (-?[0-9]+) \\[([0-9]+)\\] unknown marker$");
  return pattern;
}

std::string line_of(const ParserEvent &event, bool stream_positions) {
  if (event.is_item) return "I " + event.text;
  if (!event.is_error) return "V " + event.text;
  std::smatch match;
  if (stream_positions && std::regex_match(event.text, match, unknown_marker())) {
    const long long position =
        std::stoll(match[1].str()) + static_cast<long long>(event.call_offset);
    return "E At " + std::to_string(position) + " [" + match[2].str() + "] unknown marker";
  }
  return "E " + event.text;
}

}  // namespace

std::string describe_value(const qels_prmtv *value) {
  if (value == nullptr) return "(none)";
  qels_prmtv_type type;
  if (qels_prmtv_get_type(value, &type) != QELS_OK) return "(bad)";
  switch (type) {
    case QELS_TYPE_NULL:
      return value == qels_prmtv_null() ? "null" : "null(copy)";
    case QELS_TYPE_NOOP:
      return value == qels_prmtv_noop() ? "noop" : "noop(copy)";
    case QELS_TYPE_TRUE:
      return value == qels_prmtv_true() ? "true" : "true(copy)";
    case QELS_TYPE_FALSE:
      return value == qels_prmtv_false() ? "false" : "false(copy)";
    case QELS_TYPE_INT8: {
      int8_t number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_int8_get(value, &number));
      return format("i8(%d)", number);
    }
    case QELS_TYPE_UINT8: {
      uint8_t number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_uint8_get(value, &number));
      return format("u8(%u)", number);
    }
    case QELS_TYPE_INT16: {
      int16_t number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_int16_get(value, &number));
      return format("i16(%d)", number);
    }
    case QELS_TYPE_INT32: {
      int32_t number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_int32_get(value, &number));
      return format("i32(%d)", number);
    }
    case QELS_TYPE_INT64: {
      int64_t number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_int64_get(value, &number));
      return format("i64(%lld)", static_cast<long long>(number));
    }
    case QELS_TYPE_FLOAT32: {
      float number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_float32_get(value, &number));
      return describe_float<float, uint32_t>("f32", number);
    }
    case QELS_TYPE_FLOAT64: {
      double number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_float64_get(value, &number));
      return describe_float<double, uint64_t>("f64", number);
    }
    case QELS_TYPE_CHAR: {
      char c = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_char_get(value, &c));
      std::string out = "C(";
      append_escaped(out, &c, 1);
      return out + ")";
    }
    case QELS_TYPE_STR:
      return describe_text(value, false);
    case QELS_TYPE_HPN:
      return describe_text(value, true);
    case QELS_TYPE_ARRAY:
      return describe_array(value);
    case QELS_TYPE_OBJECT:
      return describe_object(value);
  }
  return "(bad)";
}

ParserRecorder::ParserRecorder() {
  context_.userdata = this;
  context_.parsed = on_parsed;
  context_.error = on_error;
  context_.free = on_free;
  context_.item = on_item;
}

ParserRecorder::~ParserRecorder() { release_values(); }

void ParserRecorder::release_values() {
  for (qels_prmtv *value : values_) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  }
  values_.clear();
}

std::vector<std::string> ParserRecorder::lines() const {
  std::vector<std::string> out;
  for (const ParserEvent &event : events_) out.push_back(line_of(event, true));
  return out;
}

std::vector<std::string> ParserRecorder::raw_lines() const {
  std::vector<std::string> out;
  for (const ParserEvent &event : events_) out.push_back(line_of(event, false));
  return out;
}

void ParserRecorder::on_parsed(qels_parser_context *context, qels_prmtv *value) {
  auto *self = static_cast<ParserRecorder *>(context->userdata);
  self->events_.push_back({false, describe_value(value), self->call_offset});
  if (self->keep_values)
    self->values_.push_back(value);
  else {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  }
}

void ParserRecorder::on_item(qels_parser_context *context, const qels_item_path *path,
                             qels_prmtv *value) {
  auto *self = static_cast<ParserRecorder *>(context->userdata);
  std::string text;
  for (std::uint32_t level = 0; level < path->depth; ++level) {
    const qels_item_step &step = path->steps[level];
    const bool in_object = step.in_object == QELS_TRUE;
    text.append(in_object ? "{\"" : "[");
    if (in_object) text.append(step.key, step.key_length).append("\"@");
    text.append(std::to_string(step.index)).append(in_object ? "}" : "]");
  }
  text.append(" ").append(describe_value(value));
  self->events_.push_back({false, text, self->call_offset, true});
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

void ParserRecorder::on_error(qels_parser_context *context, qels_parser_error *error) {
  auto *self = static_cast<ParserRecorder *>(context->userdata);
  uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_parser_error_get_message_length(error, &length));
  // A guard byte after the text shows whether the getter writes a terminator.
  std::string text(length + 1, '\x7f');
  EXPECT_EQ(QELS_OK, qels_parser_error_get_message_text(error, text.data()));
  if (text[length] != '\x7f') self->messages_well_formed_ = false;
  text.resize(length);
  if (std::strlen(text.c_str()) != length) self->messages_well_formed_ = false;
  if (error->message_length != length) self->messages_well_formed_ = false;
  self->events_.push_back({true, text, self->call_offset});
}

void ParserRecorder::on_free(qels_parser_context *context) {
  ++static_cast<ParserRecorder *>(context->userdata)->free_calls_;
}

std::vector<std::size_t> whole(std::size_t total) {
  if (total == 0) return {};
  return {total};
}

std::vector<std::size_t> fixed(std::size_t total, std::size_t chunk) {
  std::vector<std::size_t> plan;
  // chunk must be at least 1, or done would not advance. A total of 10 in chunks of 4 gives 4, 4,
  // 2.
  for (std::size_t done = 0; done < total; done += chunk)
    plan.push_back(std::min(chunk, total - done));
  return plan;
}

// With a given standard library the same seed repeats the same plan. max_chunk must be at least 1.
// For a total of 10, draws of 6 and 7 give 6, 4.
std::vector<std::size_t> random_chunks(std::size_t total, unsigned seed, std::size_t max_chunk) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> size(1, max_chunk);
  std::vector<std::size_t> plan;
  for (std::size_t done = 0; done < total;) {
    const std::size_t chunk = std::min(size(random), total - done);
    plan.push_back(chunk);
    done += chunk;
  }
  return plan;
}

// first must not exceed total, since the plan would then run past the stream. split_at(5, 2) gives
// 2, 3, and a zero part is left out instead of producing an empty call.
std::vector<std::size_t> split_at(std::size_t total, std::size_t first) {
  std::vector<std::size_t> plan;
  if (first > 0) plan.push_back(first);
  if (total > first) plan.push_back(total - first);
  return plan;
}

FeedResult feed(qels_library *lib, const qels_parser_settings *settings,
                const std::vector<std::uint8_t> &bytes, const std::vector<std::size_t> &plan,
                FeedOptions options) {
  FeedResult result;
  ParserRecorder recorder;
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, settings, recorder.context(), &parser) != QELS_OK) {
    ADD_FAILURE() << "qels_parser_new failed";
    return result;
  }
  std::size_t offset = 0;
  for (std::size_t chunk : plan) {
    recorder.call_offset = offset;
    const qels_result status =
        qels_parser_parse(parser, bytes.data() + offset, static_cast<uint32_t>(chunk));
    offset += chunk;
    if (status != QELS_OK) {
      result.failed = true;
      if (!options.continue_after_error) break;
    }
  }
  result.bytes_fed = offset;
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  result.events = recorder.lines();
  for (const ParserEvent &event : recorder.events()) result.offsets.push_back(event.call_offset);
  result.raw = recorder.raw_lines();
  result.free_calls = recorder.free_calls();
  result.messages_well_formed = recorder.messages_well_formed();
  return result;
}

void expect_stream(qels_library *lib, const qels_parser_settings *settings,
                   const std::vector<std::uint8_t> &bytes,
                   const std::vector<std::string> &expected) {
  const std::size_t total = bytes.size();
  {
    SCOPED_TRACE("whole");
    const FeedResult result = feed(lib, settings, bytes, whole(total));
    // Compares the raw messages: the single call starts at offset 0, so its positions already
    // count from the start of the stream.
    EXPECT_EQ(expected, result.raw);
    EXPECT_EQ(1, result.free_calls);
    EXPECT_TRUE(result.messages_well_formed);
  }
  // Fed byte by byte, an event's offset is the index of the byte that triggered it. The cut loop
  // below uses these offsets as its reference.
  const FeedResult bytewise = feed(lib, settings, bytes, fixed(total, 1));
  EXPECT_EQ(expected, bytewise.events) << "byte by byte";
  for (std::size_t first = 1; first < total; ++first) {
    const FeedResult result = feed(lib, settings, bytes, split_at(total, first));
    EXPECT_EQ(expected, result.events) << "split after " << first << " bytes";
  }
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const FeedResult result = feed(lib, settings, bytes, random_chunks(total, seed, 7));
    EXPECT_EQ(expected, result.events) << "random chunks, seed " << seed;
  }
  for (std::size_t cut = 0; cut < total; ++cut) {
    std::vector<std::string> before;
    // An event triggered by byte 4 needs bytes 0 to 4, so it belongs to a cut of 5 but not to a
    // cut of 4.
    for (std::size_t i = 0; i < bytewise.events.size(); ++i)
      if (bytewise.offsets[i] < cut) before.push_back(bytewise.events[i]);
    const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    const FeedResult result = feed(lib, settings, prefix, whole(cut));
    EXPECT_EQ(before, result.events) << "cut after " << cut << " bytes";
  }
}

void expect_stream_case(qels_library *lib, const StreamCase &row) {
  SCOPED_TRACE(row.name);
  const std::vector<uint8_t> bytes = from_hex(row.hex);
  const StreamLimits &l = row.limits;
  const qels_parser_settings settings = {l.bytes, l.container, l.string, l.recursion, QELS_FALSE};
  if (l.bytes == 0 && l.container == 0 && l.string == 0 && l.recursion == 0) {
    SCOPED_TRACE("no settings");
    expect_stream(lib, nullptr, bytes, row.expected);
  }
  SCOPED_TRACE("with settings");
  expect_stream(lib, &settings, bytes, row.expected);
}

StderrCapture::StderrCapture() {
  // Flushed first so that text already buffered goes to the original stream. Replacing the
  // descriptor also captures writes that bypass stdio.
  std::fflush(stderr);
  file_ = std::tmpfile();
  saved_fd_ = dup(fileno(stderr));
  dup2(fileno(file_), fileno(stderr));
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  // The null file marks a finished capture, so the destructor may follow an explicit call, and a
  // repeated call returns the same text.
  if (file_ == nullptr) return text_;
  // The order matters: flush while the descriptor still points to the file, then restore it, then
  // rewind, because the duplicated descriptors share one file position that now stands at the end.
  std::fflush(stderr);
  dup2(saved_fd_, fileno(stderr));
  close(saved_fd_);
  std::rewind(file_);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, got);
  std::fclose(file_);
  file_ = nullptr;
  return text_;
}

StderrSilenced::StderrSilenced() {
  std::fflush(stderr);
  saved_fd_ = dup(fileno(stderr));
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, fileno(stderr));
  close(null_fd);
  // Standard error writes every line at once; nobody reads these lines, so they may wait.
  std::setvbuf(stderr, buffer_, _IOFBF, sizeof buffer_);
}

StderrSilenced::~StderrSilenced() {
  // Pending lines must be flushed while the descriptor still leads to /dev/null, or they would
  // reach the restored stream. Buffering is then switched off because buffer_ disappears with the
  // object.
  std::fflush(stderr);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  dup2(saved_fd_, fileno(stderr));
  close(saved_fd_);
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line break adds no empty last line, while an inner blank line is kept: "a\n\nb\n"
  // gives "a", "", "b". Text after the last break forms a line too.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qels_test
