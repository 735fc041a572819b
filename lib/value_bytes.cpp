// One call each way between a value and its bytes: reading exactly one value from a buffer,
// writing one value into a buffer of its own or onto a FILE. Each is a parser or a writer made
// for the call, with callbacks that keep what the call returns.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/writer.h"

namespace qels::internal {
namespace {

// What the reader says besides the parser's own messages.
constexpr char found_more[] = "Expected one value, found more";
constexpr char found_none[] = "Expected one value, found none";

// The parser takes at most 4 GiB - 1 bytes a call; feeds `length` bytes in such chunks and
// stops at the first chunk refused.
qels_result feed(qels_parser *parser, const std::uint8_t *bytes, std::uint64_t length) noexcept {
  while (length > 0) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, UINT32_MAX));
    if (qels_parser_parse(parser, bytes, chunk) != QELS_OK) return QELS_ERROR;
    bytes += chunk;
    length -= chunk;
  }
  return QELS_OK;
}

// The parser's context while one value is read: the first value is kept, later ones counted
// and released, and the first message copied into the caller's failure record (if any).
struct one_value {
  qels_parser_context context{};
  qels_prmtv *first = nullptr;
  std::uint64_t values = 0;
  qels_parse_failure *failure = nullptr;
  bool message_kept = false;

  static void parsed(qels_parser_context *context, qels_prmtv *value) {
    auto *self = static_cast<one_value *>(context->userdata);
    if (self->values++ == 0)
      self->first = value;
    else
      must(qels_prmtv_free(&value));
  }
  static void failed(qels_parser_context *context, qels_parser_error *error) {
    auto *self = static_cast<one_value *>(context->userdata);
    if (self->message_kept) return;
    self->message_kept = true;
    self->keep(error->message_text, error->message_length);
  }

  // The message, cut to the record's room and ended by a zero byte.
  void keep(const char *text, std::uint32_t length) const noexcept {
    if (failure == nullptr) return;
    const std::size_t kept = std::min<std::size_t>(length, sizeof failure->message - 1);
    std::memcpy(failure->message, text, kept);
    failure->message[kept] = '\0';
  }
  void fail(const char *message, std::uint64_t offset) const noexcept {
    keep(message, static_cast<std::uint32_t>(std::strlen(message)));
    if (failure != nullptr) failure->offset = offset;
  }
};

// A parser over `reader`'s context; null (nothing made) when the parser refuses the settings.
qels_parser *new_parser(qels_library *lib, const qels_parser_settings *settings,
                        one_value &reader) noexcept {
  reader.context.userdata = &reader;
  reader.context.parsed = one_value::parsed;
  reader.context.error = one_value::failed;
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, settings, &reader.context, &parser) != QELS_OK) return nullptr;
  return parser;
}

// The offset just past the first value of input known to begin with a complete value: the
// refused byte when more follows. The bytes are parsed again, and since a value's end shows
// only as a callback during a call, its last chunk a byte at a time: first in chunks of 64 KiB
// to find the chunk it ends in, then up to that chunk at once and through it byte by byte. The
// debug log, if on, showed the bytes the first time; these passes run without it.
std::uint64_t end_of_first_value(qels_library *lib, const qels_parser_settings *settings,
                                 const std::uint8_t *bytes, std::uint64_t length) noexcept {
  constexpr std::uint64_t kChunk = 65536;
  qels_parser_settings quiet{};
  if (settings != nullptr) {
    quiet = *settings;
    quiet.debug = QELS_FALSE;
  }
  const qels_parser_settings *used = settings != nullptr ? &quiet : nullptr;
  std::uint64_t chunk_start = 0;
  {
    one_value counter;
    qels_parser *parser = new_parser(lib, used, counter);
    while (counter.values == 0 && chunk_start < length) {
      const std::uint64_t chunk = std::min(kChunk, length - chunk_start);
      if (qels_parser_parse(parser, bytes + chunk_start, static_cast<std::uint32_t>(chunk)) !=
          QELS_OK)
        break;
      if (counter.values == 0) chunk_start += chunk;
    }
    if (counter.first != nullptr) must(qels_prmtv_free(&counter.first));
    must(qels_parser_free(&parser));
  }
  one_value counter;
  qels_parser *parser = new_parser(lib, used, counter);
  std::uint64_t end = chunk_start;
  if (feed(parser, bytes, chunk_start) == QELS_OK) {
    // Stops past the byte that completed the value.
    while (counter.values == 0 && end < length) {
      if (qels_parser_parse(parser, bytes + end, 1) != QELS_OK) break;
      ++end;
    }
  }
  if (counter.first != nullptr) must(qels_prmtv_free(&counter.first));
  must(qels_parser_free(&parser));
  return std::min(end, length);
}

// The writer's context while one value is written into a block that the caller releases.
struct to_block {
  qels_writer_context context{};
  qels_library *lib = nullptr;
  void *bytes = nullptr;
  std::uint64_t length = 0;

  static void would_write(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
    auto *self = static_cast<to_block *>(context->userdata);
    self->bytes = alloc_caller_block(self->lib, length);
    std::memcpy(self->bytes, bytes, length);
    self->length = length;
  }
};

// The writer's context while one value is written onto a FILE.
struct to_file {
  qels_writer_context context{};
  std::FILE *file = nullptr;
  bool written = false;

  static void would_write(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
    auto *self = static_cast<to_file *>(context->userdata);
    self->written = std::fwrite(bytes, 1, length, self->file) == length;
  }
};

// Writes `value` through a writer made for the call over `context`.
qels_result write_once(qels_library *lib, qels_writer_context *context,
                       const qels_prmtv *value) noexcept {
  qels_writer *writer = nullptr;
  if (qels_writer_new(lib, &writer, context) != QELS_OK) return QELS_ERROR;
  const qels_result result = qels_writer_write(writer, value);
  must(qels_writer_free(&writer));
  return result;
}

}  // namespace
}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

QELS_API qels_result qels_value_from_bytes(qels_library *lib, const qels_parser_settings *settings,
                                           const void *bytes, uint64_t length, qels_prmtv **out,
                                           qels_parse_failure *failure) {
  if (lib == nullptr || (bytes == nullptr && length > 0) || out == nullptr) return QELS_ERROR;
  const auto *input = static_cast<const std::uint8_t *>(bytes);
  one_value reader;
  reader.failure = failure;
  qels_parser *parser = new_parser(lib, settings, reader);
  if (parser == nullptr) return QELS_ERROR;
  bool complete = false;
  if (feed(parser, input, length) != QELS_OK) {
    std::uint64_t offset = 0;
    must(qels_parser_get_offset(parser, &offset));
    if (failure != nullptr) failure->offset = offset;
  } else if (reader.values > 1) {
    reader.fail(found_more, end_of_first_value(lib, settings, input, length));
  } else if (qels_parser_finish(parser) != QELS_OK) {
    // Cut short: inside the only value, or inside a second one.
    if (reader.values == 0) {
      if (failure != nullptr) failure->offset = length;
    } else {
      reader.fail(found_more, end_of_first_value(lib, settings, input, length));
    }
  } else if (reader.values == 0) {
    reader.fail(found_none, length);
  } else {
    complete = true;
  }
  must(qels_parser_free(&parser));
  if (!complete) {
    if (reader.first != nullptr) must(qels_prmtv_free(&reader.first));
    return QELS_ERROR;
  }
  *out = reader.first;
  return QELS_OK;
}

QELS_API qels_result qels_value_to_bytes(qels_library *lib, const qels_prmtv *value, void **bytes,
                                         uint64_t *length) {
  if (lib == nullptr || value == nullptr || bytes == nullptr || length == nullptr)
    return QELS_ERROR;
  to_block block;
  block.context.userdata = &block;
  block.context.would_write = to_block::would_write;
  block.lib = lib;
  if (write_once(lib, &block.context, value) != QELS_OK) return QELS_ERROR;
  *bytes = block.bytes;
  *length = block.length;
  return QELS_OK;
}

QELS_API qels_result qels_bytes_free(qels_library *lib, void **bytes) {
  if (lib == nullptr || bytes == nullptr || *bytes == nullptr) return QELS_ERROR;
  free_caller_block(lib, *bytes);
  *bytes = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_value_write_file(qels_library *lib, const qels_prmtv *value, FILE *file) {
  if (lib == nullptr || value == nullptr || file == nullptr) return QELS_ERROR;
  to_file sink;
  sink.context.userdata = &sink;
  sink.context.would_write = to_file::would_write;
  sink.file = file;
  if (write_once(lib, &sink.context, value) != QELS_OK) return QELS_ERROR;
  return sink.written ? QELS_OK : QELS_ERROR;
}

}  // extern "C"
