#ifndef QELSC_PARSER_FACTORY_LISTS_HPP
#define QELSC_PARSER_FACTORY_LISTS_HPP

// The parser's ten factory lists by name, and the selection processors that pick a factory
// from one of them by the next marker.

#include <cstdint>

#include "qelsc/glue.h"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {

enum factory_list : std::uint8_t {
  list_top,
  list_array_item,
  list_array_first_item,
  list_array_after_type,
  list_array_counted_item,
  list_object_key,
  list_object_first_key,
  list_object_after_type,
  list_object_counted_key,
  list_ints,
  list_count,
  list_foreign = list_count,  // a list that is not one of the parser's ten
};

inline qels_glue_array *list_of(const qels_parser *parser, factory_list list) noexcept {
  return (&parser->factories_top)[list];
}

struct selection_record {
  qels_processor_selection pub;
  // Which of the parser's lists `factories` is, so the byte can be looked up in a table
  // instead of walking the list.
  factory_list list;
  // Whether `name` was formatted for this processor (only for foreign lists).
  bool owns_name;
};

// do is make the processor current, and with the debug log off that is done at once.
void give_control_without_present(qels_parser *parser, qels_processor *processor) noexcept;

// Creates a selection processor over one of the parser's lists and gives it control.
void ask_for_marker(qels_processor *asking, factory_list list,
                    qels_processor_selected_factory_f selected_factory) noexcept;

}  // namespace qels::internal

#endif
