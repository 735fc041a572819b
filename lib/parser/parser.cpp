// The parser object: creation and release, the parse loop, hand-overs of control through the
// self-emptying queue, error emission, the byte and nesting limits and the debug log.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/compact_sprintf.hpp"
#include "parser/blocks.hpp"
#include "parser/debug_line.hpp"
#include "parser/factories.hpp"
#include "parser/factory_lists.hpp"
#include "parser/fast_paths.hpp"
#include "parser/item_delivery.hpp"
#include "parser/limits.hpp"
#include "parser/messages.hpp"
#include "qelsc/glue_array_array.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv_debug.h"
#include "qelsc/processor.h"
#include "qelsc/selfemptying_list.h"

namespace qels::internal {

void debug_line::append(const char *format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  compact_vsprintf(parser_->lib, &text_, &length_, format, args);
  va_end(args);
}

void debug_line::append_present(const qels_prmtv *value) noexcept {
  std::uint32_t length = 0;
  must(qels_prmtv_debug_string_get_length(value, &length));
  char *text = alloc_array<char>(parser_->lib, std::uint64_t{length} + 1);
  must(qels_prmtv_debug_string_copy(value, text));
  append(" with present: %.*s", static_cast<int>(length), text);
  free_block(parser_->lib, text);
}

void emit(qels_parser *parser, const char *message) noexcept {
  qels_parser_emit_error(parser, static_cast<std::uint32_t>(std::strlen(message)), message);
}

void fail(qels_parser *parser, const char *message) noexcept {
  record_of(parser)->corrupted = true;
  emit(parser, message);
}

bool take_items(qels_parser *parser, std::uint64_t more) noexcept {
  // Nothing of the value may be delivered, so the parser goes no further: a closing marker
  // taken after the refusal would complete it.
  if (items_past_budget(parser, more)) {
    fail(parser, messages::total_items_limit);
    return false;
  }
  count_items(parser, more);
  return true;
}

namespace {

// The number shown for a processor's got_control in the hand-over debug line: 0 for none,
// a fixed number for each operation of the library, -1 for any other.
int got_control_number(qels_processor_got_control_f got_control) noexcept {
  if (got_control == nullptr) return 0;
  static constexpr qels_processor_got_control_f known[] = {
      qels_processor_top_got_control,         qels_processor_no_length_got_control,
      qels_processor_str_got_control,         qels_processor_hpn_got_control,
      qels_processor_array_got_control,       qels_processor_array_end_got_control,
      qels_processor_array_count_got_control, qels_processor_object_got_control,
      qels_processor_object_end_got_control,  qels_processor_object_count_got_control,
  };
  for (std::size_t i = 0; i < std::size(known); ++i)
    if (known[i] == got_control) return static_cast<int>(i) + 1;
  return -1;
}

// A hand-over request as the parser makes it: with the parser whose free list takes it back.
struct owned_request {
  qels_parser_give_control_request pub;
  qels_parser *owner;
};

// Item release of the parser's own queue: the request's block waits for the next hand-over.
void recycle_request(void *request) noexcept {
  auto *record = static_cast<owned_request *>(request);
  give_block(record->owner, block_request, record);
}

}  // namespace

void give_control_without_present(qels_parser *parser, qels_processor *processor) noexcept {
  qels_selfemptying_list *queue = parser->give_control_fifo;
  std::uint32_t queued = 0;
  queue->items->get_length(queue->items, &queued);
  // While a drain runs, its current request is still queued; anything more would run first.
  if (!debug_on(parser) && queued == queue->draining) {
    parser->processor = processor;
    return;
  }
  qels_parser_give_control(parser, processor, nullptr);
}

namespace {

void debug_recursion_level(qels_parser *parser) noexcept {
  if (!debug_on(parser)) return;
  debug_line line(parser);
  line.append("qels_parser_up_recursion_level() recursion level: %u/%u", parser->recursion_level,
              parser->settings->limit_recursion_level);
  line.write();
}

void debug_text(qels_parser *parser, const char *text) noexcept {
  if (!debug_on(parser)) return;
  qels_parser_debug(parser, static_cast<std::uint32_t>(std::strlen(text)), text);
}

// Ends a parse call at the byte with index `index` of its chunk: the bytes before it count as
// taken, so that the offset names the byte that was refused.
qels_result refused_at(parser_record *record, std::uint32_t index) noexcept {
  record->offset += index;
  return QELS_ERROR;
}

// Whether the parser waits for the first byte of a top-level value: its current processor is
// the marker selection that the top processor, the root of the chain, asked for.
bool between_values(const qels_parser *parser) noexcept {
  const qels_processor *current = parser->processor;
  return current != nullptr && current->read_char == qels_processor_next_object_read_char &&
         current->parent != nullptr && current->parent->parent == nullptr &&
         current->parent->got_control == qels_processor_top_got_control;
}

// Builds one list per field from one builder and fills them in the fixed sequence.
void create_factory_lists(qels_parser *parser) noexcept {
  qels_glue_array_builder *builder = nullptr;
  must(qels_glue_array_array_builder_new(parsers_lib_of(parser->lib), &builder));
  builder->set_value_free(builder, qels_processor_factory_free);
  for (unsigned list = 0; list < list_count; ++list)
    builder->build(builder, &(&parser->factories_top)[list]);
  builder->free(&builder);
  for (const factory_entry &entry : factory_sequence)
    for (unsigned list = 0; list < list_count; ++list)
      if ((entry.lists & (1u << list)) != 0) {
        qels_glue_array *target = (&parser->factories_top)[list];
        target->add_last(target, const_cast<qels_processor_factory *>(entry.factory));
      }
}

}  // namespace
}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

QELS_API qels_result qels_parser_new(qels_library *lib, const qels_parser_settings *settings,
                                     qels_parser_context *context, qels_parser **out) {
  if (lib == nullptr || out == nullptr || context == nullptr) return QELS_ERROR;
  if (context->parsed == nullptr) return QELS_ERROR;
  auto *record = alloc_one<parser_record>(parsers_lib_of(lib));
  qels_parser *parser = &record->pub;
  parser->lib = lib;
  parser->context = context;
  parser->settings = settings;
  create_factory_lists(parser);
  must(qels_selfemptying_list_new(parsers_lib_of(lib), recycle_request,
                                  qels_parser_give_control_fifo_callback, parser,
                                  &parser->give_control_fifo));
  debug_text(parser, "### ALIVE ###");
  qels_processor_top(parser);
  *out = parser;
  return QELS_OK;
}

QELS_API qels_result qels_parser_free(qels_parser **parser_pointer) {
  if (parser_pointer == nullptr || *parser_pointer == nullptr) return QELS_ERROR;
  qels_parser *parser = *parser_pointer;
  // Every live processor sits on the chain from the current one to the top processor.
  for (qels_processor *processor = parser->processor; processor != nullptr;) {
    qels_processor *parent = processor->parent;
    processor->free(processor);
    processor = parent;
  }
  parser->processor = nullptr;
  must(qels_selfemptying_list_free(&parser->give_control_fifo));
  for (unsigned list = 0; list < list_count; ++list) {
    qels_glue_array *&target = (&parser->factories_top)[list];
    target->free(&target);
  }
  release_free_blocks(parser);
  release_delivery(parser);
  if (parser->context->free != nullptr) parser->context->free(parser->context);
  debug_text(parser, "### D E A D ###");
  free_block(parser->lib, record_of(parser));
  *parser_pointer = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_parser_get_context(qels_parser *parser, qels_parser_context **out) {
  if (parser == nullptr || out == nullptr) return QELS_ERROR;
  *out = parser->context;
  return QELS_OK;
}

QELS_API qels_result qels_parser_get_settings(qels_parser *parser,
                                              const qels_parser_settings **out) {
  if (parser == nullptr || out == nullptr) return QELS_ERROR;
  *out = parser->settings;
  return QELS_OK;
}

QELS_API qels_result qels_parser_parse(qels_parser *parser, const uint8_t *bytes, uint32_t length) {
  if (parser == nullptr || bytes == nullptr) return QELS_ERROR;
  if (length == 0) return QELS_OK;
  parser_record *record = record_of(parser);
  const bool debug = debug_on(parser);
  const bool fast = fast_paths_open(parser);
  if (debug) {
    debug_line line(parser);
    line.append("qels_parser_parse() %u bytes", length);
    line.write();
  }
  for (std::uint32_t i = 0; i < length; ++i) {
    parser->errors = 0;
    qels_processor *processor = parser->processor;
    if (debug) {
      debug_line line(parser);
      line.append("qels_parser_parse() %u/%u [%u] in processor %s", i + 1, length,
                  static_cast<unsigned>(bytes[i]), processor->name);
      line.write();
    }
    if (record->corrupted || processor->read_char == nullptr) {
      record->corrupted = true;
      emit(parser, messages::corruption);
      return refused_at(record, i);
    }
    const qels_parser_settings *settings = parser->settings;
    const bool counted = bytes_counted(settings);
    // A fast path counts all but the last of the bytes it takes; the last is counted below.
    const std::uint32_t taken = fast ? take_fast(processor, bytes + i, length - i) : 0;
    if (taken != 0)
      i += taken - 1;
    else
      processor->read_char(processor, i, bytes[i]);
    if (parser->errors != 0) return refused_at(record, i);
    if (counted) {
      ++parser->bytes_since_last_callback;
      if (debug) {
        debug_line line(parser);
        line.append("qels_parser_parse() bytes since last callback: %u/%u",
                    parser->bytes_since_last_callback, settings->limit_bytes_since_last_callback);
        line.write();
      }
      if (parser->bytes_since_last_callback >= settings->limit_bytes_since_last_callback) {
        emit(parser, messages::byte_limit);
        return refused_at(record, i);
      }
    }
  }
  record->offset += length;
  return QELS_OK;
}

QELS_API qels_result qels_parser_finish(qels_parser *parser) {
  if (parser == nullptr) return QELS_ERROR;
  if (record_of(parser)->corrupted) {
    emit(parser, messages::corruption);
    return QELS_ERROR;
  }
  if (between_values(parser)) return QELS_OK;
  emit(parser, messages::end_inside_value);
  return QELS_ERROR;
}

QELS_API qels_result qels_parser_get_offset(const qels_parser *parser, uint64_t *out) {
  if (parser == nullptr || out == nullptr) return QELS_ERROR;
  *out = reinterpret_cast<const parser_record *>(parser)->offset;
  return QELS_OK;
}

QELS_API qels_result qels_parser_error_new(qels_library *lib, const char *message, uint32_t length,
                                           qels_parser_error **out) {
  auto *error = alloc_one<qels_parser_error>(lib);
  error->lib = lib;
  // Never a zero-byte block: some allocators answer those with null.
  error->message_text = alloc_array<char>(lib, length == 0 ? 1 : length);
  std::strncpy(error->message_text, message, length);
  error->message_length = length;
  *out = error;
  return QELS_OK;
}

QELS_API qels_result qels_parser_error_free(qels_parser_error **error) {
  qels_library *lib = (*error)->lib;
  free_block(lib, (*error)->message_text);
  free_block(lib, *error);
  *error = nullptr;
  return QELS_OK;
}

QELS_API qels_result qels_parser_error_get_message_length(const qels_parser_error *error,
                                                          uint32_t *out) {
  if (error == nullptr || out == nullptr) return QELS_ERROR;
  *out = error->message_length;
  return QELS_OK;
}

QELS_API qels_result qels_parser_error_get_message_text(const qels_parser_error *error,
                                                        char *destination) {
  if (error == nullptr || destination == nullptr) return QELS_ERROR;
  std::strncpy(destination, error->message_text, error->message_length);
  return QELS_OK;
}

QELS_API void qels_parser_give_control(qels_parser *parser, qels_processor *processor,
                                       qels_prmtv *present) {
  auto *block =
      static_cast<owned_request *>(take_block(parser, block_request, sizeof(owned_request)));
  *block = owned_request{{parser->lib, processor, present}, parser};
  qels_parser_give_control_request *request = &block->pub;
  if (debug_on(parser)) {
    debug_line line(parser);
    line.append("qels_parser_give_control() to %s", processor->name);
    if (present != nullptr) line.append_present(present);
    line.write();
  }
  must(qels_selfemptying_list_add(parser->give_control_fifo, request));
}

QELS_API void qels_parser_give_control_request_free(void *request) {
  auto *record = static_cast<qels_parser_give_control_request *>(request);
  free_block(record->lib, record);
}

QELS_API void qels_parser_give_control_fifo_callback(qels_selfemptying_list *list, void *request) {
  auto *parser = static_cast<qels_parser *>(list->userdata);
  auto *record = static_cast<qels_parser_give_control_request *>(request);
  qels_processor *processor = record->processor;
  if (debug_on(parser)) {
    debug_line line(parser);
    line.append("qels_parser_give_control_fifo_callback() to %s (%d)", processor->name,
                got_control_number(processor->got_control));
    if (record->present != nullptr) line.append_present(record->present);
    line.write();
  }
  parser->processor = processor;
  if (processor->got_control != nullptr) processor->got_control(processor, record->present);
}

QELS_API void qels_parser_emit_error(qels_parser *parser, uint32_t length, const char *message) {
  if (debug_on(parser)) {
    debug_line line(parser);
    line.append("qels_parser_emit_error() %.*s", static_cast<int>(length), message);
    line.write();
  }
  // Without an error callback nobody reads the message: no record is made, but the error still
  // counts, so the call that met it returns QELS_ERROR all the same.
  if (parser->context->error != nullptr) {
    qels_parser_error *error = nullptr;
    must(qels_parser_error_new(parser->lib, message, length, &error));
    parser->context->error(parser->context, error);
    must(qels_parser_error_free(&error));
  }
  ++parser->errors;
}

QELS_API void qels_parser_debug(qels_parser *parser, uint32_t length, const char *text) {
  if (parser == nullptr || length == 0 || text == nullptr) return;
  if (parser->settings == nullptr || debug_switch(parser->settings) == QELS_FALSE) return;
  // "%.*s" takes an int precision; texts longer than that are cut rather than misprinted.
  const int precision = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
  std::fprintf(stderr, "[P %p] %.*s\n", static_cast<void *>(parser), precision, text);
}

QELS_API qels_result qels_parser_up_recursion_level(qels_parser *parser) {
  if (!levels_counted(parser->settings)) return QELS_OK;
  ++parser->recursion_level;
  debug_recursion_level(parser);
  if (level_past_limit(parser, parser->recursion_level)) {
    fail(parser, messages::recursion_limit);
    return QELS_ERROR;
  }
  return QELS_OK;
}

QELS_API qels_result qels_parser_down_recursion_level(qels_parser *parser) {
  if (!levels_counted(parser->settings)) return QELS_OK;
  // The limit may have been switched on between two calls, with containers already open that
  // were never counted; the level never goes below 0.
  if (parser->recursion_level != 0) --parser->recursion_level;
  debug_recursion_level(parser);
  return QELS_OK;
}

}  // extern "C"
