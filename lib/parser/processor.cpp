// The processor framework: the top processor that hands complete values to the caller, the
// selection processor that matches a marker byte against a factory list, the request for a
// length and the validation of lengths.

#include <cstdio>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/compact_sprintf.hpp"
#include "parser/blocks.hpp"
#include "parser/debug_line.hpp"
#include "parser/factories.hpp"
#include "parser/factory_lists.hpp"
#include "parser/limits.hpp"
#include "parser/messages.hpp"
#include "parser/processor_kinds.hpp"
#include "qelsc/compact_sprintf.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/processor.h"

namespace qels::internal {
namespace {

// "next object from %u factories" for every length a list of the parser can have, so the
// selection processors over those lists need no formatted name of their own.
constexpr const char *kSelectionNames[] = {
    "next object from 0 factories",  "next object from 1 factories",
    "next object from 2 factories",  "next object from 3 factories",
    "next object from 4 factories",  "next object from 5 factories",
    "next object from 6 factories",  "next object from 7 factories",
    "next object from 8 factories",  "next object from 9 factories",
    "next object from 10 factories", "next object from 11 factories",
    "next object from 12 factories", "next object from 13 factories",
    "next object from 14 factories", "next object from 15 factories",
    "next object from 16 factories", "next object from 17 factories",
    "next object from 18 factories", "next object from 19 factories",
};

factory_list which_list(const qels_parser *parser, const qels_glue_array *factories) noexcept {
  for (unsigned list = 0; list < list_count; ++list)
    if (list_of(parser, static_cast<factory_list>(list)) == factories)
      return static_cast<factory_list>(list);
  return list_foreign;
}

// Whether the list is one of the parser's lists that lengths, counts or key lengths are read
// from.
constexpr bool reads_lengths(factory_list list) noexcept {
  return list == list_ints || list == list_object_key || list == list_object_first_key ||
         list == list_object_counted_key;
}

// The first factory of the list whose marker is the byte, or null. The parser's own lists
// never change after creation, so their marker tables answer for them; where a length is read,
// the settings may add the int64 marker to them.
const qels_processor_factory *find_factory(const selection_record *selection,
                                           std::uint8_t byte) noexcept {
  if (selection->list != list_foreign) {
    const qels_processor_factory *listed = marker_tables[selection->list][byte];
    if (listed == nullptr && byte == marker_int64 && reads_lengths(selection->list) &&
        int64_lengths(selection->pub.processor.parser))
      return &qels_processor_factory_int64;
    return listed;
  }
  qels_glue_array *factories = selection->pub.factories;
  qels_glue_array_iterator *iterator = nullptr;
  factories->iterate(factories, &iterator);
  const qels_processor_factory *found = nullptr;
  while (found == nullptr && iterator->next(iterator) == QELS_OK) {
    void *item = nullptr;
    iterator->get(iterator, &item);
    auto *factory = static_cast<const qels_processor_factory *>(item);
    if (factory->marker == byte) found = factory;
  }
  iterator->free(&iterator);
  return found;
}

// What a selection over the list with the callback selects for (see processor_kind): the
// library's own processors pair each of the parser's lists with one callback of the library.
processor_kind selection_kind(factory_list list,
                              qels_processor_selected_factory_f selected_factory) noexcept {
  const bool plain = selected_factory == qels_processor_top_selected_factory;
  switch (list) {
    case list_top:
    case list_ints:
      return plain ? processor_kind::selects_value : processor_kind::selects_other;
    case list_array_item:
    case list_array_first_item:
    case list_array_counted_item:
      return plain || selected_factory == qels_processor_array_selected_factory
                 ? processor_kind::selects_item
                 : processor_kind::selects_other;
    case list_object_key:
    case list_object_first_key:
    case list_object_counted_key:
      return plain || selected_factory == qels_processor_object_selected_factory
                 ? processor_kind::selects_key
                 : processor_kind::selects_other;
    default:
      return processor_kind::selects_other;
  }
}

// A selection processor over `factories`, which is the parser's list `list` (or a foreign
// one, `list_foreign`), of `length` factories.
qels_processor *new_selection(qels_processor *asking, qels_glue_array *factories, factory_list list,
                              std::uint32_t length,
                              qels_processor_selected_factory_f selected_factory) noexcept {
  qels_parser *parser = asking->parser;
  auto *selection =
      new_processor_block<selection_record>(parser, selection_kind(list, selected_factory));
  selection->list = list;
  const char *name = nullptr;
  if (list != list_foreign && length < std::size(kSelectionNames)) {
    name = kSelectionNames[length];
  } else {
    char *formatted = nullptr;
    std::uint32_t formatted_length = 0;
    compact_sprintf(parsers_lib_of(parser->lib), &formatted, &formatted_length,
                    "next object from %u factories", length);
    name = formatted;
    selection->owns_name = true;
  }
  selection->pub.processor = qels_processor{name,
                                            asking,
                                            parser,
                                            nullptr,
                                            nullptr,
                                            qels_processor_next_object_read_char,
                                            qels_processor_next_object_free};
  selection->pub.factories = factories;
  selection->pub.selected_factory = selected_factory;
  return &selection->pub.processor;
}

// The number of factories of each of the parser's lists, which never change.
constexpr std::uint32_t kListLengths[list_count] = {
    list_length(list_top),
    list_length(list_array_item),
    list_length(list_array_first_item),
    list_length(list_array_after_type),
    list_length(list_array_counted_item),
    list_length(list_object_key),
    list_length(list_object_first_key),
    list_length(list_object_after_type),
    list_length(list_object_counted_key),
    list_length(list_ints),
};

// Releases a length's integer value. A small integer's record (int8 to int32) of the parser's
// library waits for the next small integer the parser reads, instead of going to free_f.
void release_length_value(qels_parser *parser, qels_prmtv *value, bool small) noexcept {
  if (small && value->lib == parser->lib)
    give_block(parser, block_small_int, value);
  else
    must(qels_prmtv_free(&value));
}

}  // namespace

qels_processor *new_bare_processor(qels_processor *asking, const char *name, void *userdata,
                                   qels_processor_got_control_f got_control,
                                   qels_processor_read_char_f read_char) noexcept {
  qels_parser *parser = asking->parser;
  auto *processor = static_cast<qels_processor *>(
      take_block(parser, block_bare_processor, sizeof(qels_processor)));
  *processor = qels_processor{
      name, asking, parser, userdata, got_control, read_char, record_free_f(parser->lib)};
  return processor;
}

bool admits_marker(qels_parser *parser, std::uint32_t count, std::uint8_t marker,
                   std::uint8_t end_marker, bool counted) noexcept {
  if (marker == end_marker || marker == marker_count || marker == marker_type) return true;
  if (container_full(parser, count)) {
    emit(parser, messages::container_limit);
    return false;
  }
  return !counted || take_items(parser, 1);
}

void ask_for_marker(qels_processor *asking, factory_list list,
                    qels_processor_selected_factory_f selected_factory) noexcept {
  qels_processor *selection = new_selection(asking, list_of(asking->parser, list), list,
                                            kListLengths[list], selected_factory);
  give_control_without_present(asking->parser, selection);
}

}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

QELS_API void qels_processor_factory_free(void * /*factory*/) {}

QELS_API void qels_processor_top(qels_parser *parser) {
  qels_library *lib = parser->lib;
  auto *top = alloc_one<qels_processor>(parsers_lib_of(lib));
  *top = qels_processor{"top",   nullptr,           parser, nullptr, qels_processor_top_got_control,
                        nullptr, record_free_f(lib)};
  parser->processor = top;
  qels_parser_give_control(parser, top, nullptr);
}

QELS_API void qels_processor_top_got_control(qels_processor *processor, qels_prmtv *present) {
  qels_parser *parser = processor->parser;
  if (present != nullptr) {
    record_of(parser)->total_items = 0;
    parser->context->parsed(parser->context, present);
    parser->bytes_since_last_callback = 0;
  }
  ask_for_marker(processor, list_top, qels_processor_top_selected_factory);
}

QELS_API qels_result qels_processor_top_selected_factory(qels_processor *asking,
                                                         const qels_processor_factory *factory) {
  qels_processor *child = nullptr;
  if (factory->create(asking, &child) != QELS_OK) return QELS_ERROR;
  qels_parser_give_control(asking->parser, child, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_next_object(qels_processor *asking, qels_glue_array *factories,
                                                qels_processor_selected_factory_f selected_factory,
                                                qels_processor **out) {
  std::uint32_t length = 0;
  factories->get_length(factories, &length);
  *out = new_selection(asking, factories, which_list(asking->parser, factories), length,
                       selected_factory);
  return QELS_OK;
}

QELS_API void qels_processor_next_object_read_char(qels_processor *processor, uint32_t position,
                                                   uint8_t byte) {
  auto *selection = reinterpret_cast<selection_record *>(processor);
  const qels_processor_factory *factory = find_factory(selection, byte);
  if (factory == nullptr) {
    qels_parser *parser = processor->parser;
    char *message = nullptr;
    std::uint32_t length = 0;
    compact_sprintf(parser->lib, &message, &length, messages::unknown_marker_format,
                    static_cast<int>(position), static_cast<int>(byte));
    qels_parser_emit_error(parser, length, message);
    free_block(parser->lib, message);
    return;
  }
  // By the time the callback returns the new processor has normally run already (a one-byte
  // value completes inside it); nothing refers to this processor any more.
  if (selection->pub.selected_factory(processor->parent, factory) == QELS_OK)
    release_processor(processor);
}

QELS_API void qels_processor_next_object_free(void *processor) {
  auto *selection = static_cast<selection_record *>(processor);
  qels_library *lib = lib_of(&selection->pub.processor);
  if (selection->owns_name) free_block(lib, const_cast<char *>(selection->pub.processor.name));
  recycle_processor(&selection->pub.processor);
}

QELS_API void qels_processor_ints(qels_processor *asking) {
  ask_for_marker(asking, list_ints, qels_processor_top_selected_factory);
}

QELS_API qels_result qels_processor_child_produced_length(qels_processor *asking, qels_prmtv *value,
                                                          uint32_t *out) {
  qels_parser *parser = asking->parser;
  qels_prmtv_type type = QELS_TYPE_NULL;
  must(qels_prmtv_get_type(value, &type));
  std::int64_t number = 0;
  const char *negative = nullptr;
  switch (type) {
    case QELS_TYPE_INT8: {
      int8_t payload = 0;
      must(qels_prmtv_int8_get(value, &payload));
      number = payload;
      negative = messages::negative_int8_length;
      break;
    }
    case QELS_TYPE_UINT8: {
      uint8_t payload = 0;
      must(qels_prmtv_uint8_get(value, &payload));
      number = payload;
      break;
    }
    case QELS_TYPE_INT16: {
      int16_t payload = 0;
      must(qels_prmtv_int16_get(value, &payload));
      number = payload;
      negative = messages::negative_int16_length;
      break;
    }
    case QELS_TYPE_INT32: {
      int32_t payload = 0;
      must(qels_prmtv_int32_get(value, &payload));
      number = payload;
      negative = messages::negative_int32_length;
      break;
    }
    case QELS_TYPE_INT64:
      // Only read as a length when the settings say so (see find_factory).
      if (int64_lengths(parser)) {
        int64_t payload = 0;
        must(qels_prmtv_int64_get(value, &payload));
        number = payload;
        negative = messages::negative_int64_length;
        break;
      }
      [[fallthrough]];
    default:
      // The lists lengths are read from hold only the integer markers above; anything else
      // comes from a foreign caller and cannot be a length.
      must(qels_prmtv_free(&value));
      fail(parser, messages::corruption);
      return QELS_ERROR;
  }
  release_length_value(parser, value, type != QELS_TYPE_INT64);
  if (number < 0) {
    fail(parser, negative);
    return QELS_ERROR;
  }
  if (!is_usable_length(number)) {
    fail(parser, messages::int64_length_too_large);
    return QELS_ERROR;
  }
  const auto length = static_cast<std::uint32_t>(number);
  if (debug_on(parser)) {
    debug_line line(parser);
    line.append("qels_processor_child_produced_length() %u", length);
    line.write();
  }
  *out = length;
  return QELS_OK;
}

}  // extern "C"
