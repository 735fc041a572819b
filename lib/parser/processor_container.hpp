#ifndef QELSC_PARSER_PROCESSOR_CONTAINER_HPP
#define QELSC_PARSER_PROCESSOR_CONTAINER_HPP

// The array and object processors are one processor over two kinds of container. A container's
// processor counts the nesting level, asks for the next marker from the lists of its kind (the
// first item, a further item, an item of a counted container) or, when typed, starts each
// item's processor at once; its `#` processor reads the count, applies the container-length
// limit and the item budget and makes the counted container; its `$` processor selects the
// element type; its end (the `]` or `}` processor, the count reached, or a count of 0) hands
// the container to the parent. What happens to an item that arrives (appended; or, for an
// object, a key length, a key and a value in turn) stays with each kind.
//
// The kind (array_kind in processor_array.cpp, object_kind in processor_object.cpp) names what
// really differs:
//   state, name, end_name         the processor's state record and the debug names of the
//                                 container's processor and of its end marker's
//   end_marker                    the marker that closes the plain form
//   lists                         the lists asked for the marker of the first item, of a
//                                 further one, of an item of a counted container, and of what
//                                 follows the element type
//   container(state)              the container being filled (null until it exists)
//   new_counted(lib, state, count, packable), new_empty(lib)   the counted and the empty
//                                 container (packable: false for a delivering one)
//   cannot_hold                   the message when a caller's container cannot be made or
//                                 refuses an item
//   counted(parser, count)        what the kind does once its count is known (the object logs
//                                 "length %u")
//   complete(parser, state)       what the kind does to a container that has items, before
//                                 it is handed on (the object stores its waiting members)
//   release(parser, state)        releases what the state owns, in the kind's own order
//   names                         the exported functions that the records of the processors
//                                 store (which path reads their bytes follows from the kind
//                                 tag of their blocks, not from these)

#include <cstdint>

#include "internal/checked.hpp"
#include "parser/debug_line.hpp"
#include "parser/factory_lists.hpp"
#include "parser/item_delivery.hpp"
#include "parser/limits.hpp"
#include "parser/messages.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/processor.h"

namespace qels::internal {

// The lists a container's processor takes markers from.
struct container_lists {
  factory_list first_item;
  factory_list item;
  factory_list counted_item;
  factory_list after_type;
};

// The exported functions of a container kind's processors.
struct container_processor_names {
  qels_processor_got_control_f got_control;
  qels_processor_got_control_f end_got_control;
  qels_processor_got_control_f count_got_control;
  qels_processor_free_f free;
  qels_processor_selected_factory_f selected_factory;
  qels_processor_selected_factory_f type_selected_factory;
};

template <typename Kind>
struct container_processor {
  using state = typename Kind::state;

  // The container's processor; QELS_ERROR (having emitted the message) past the nesting limit.
  static qels_result create(qels_processor *asking, qels_processor **out) noexcept {
    if (qels_parser_up_recursion_level(asking->parser) != QELS_OK) return QELS_ERROR;
    qels_processor *processor = new_processor<state>(asking, Kind::name, Kind::names.got_control,
                                                     nullptr, Kind::names.free);
    state_of<state>(processor)->length = UINT32_MAX;
    *out = processor;
    return QELS_OK;
  }

  static qels_result create_end(qels_processor *asking, qels_processor **out) noexcept {
    *out =
        new_bare_processor(asking, Kind::end_name, nullptr, Kind::names.end_got_control, nullptr);
    return QELS_OK;
  }

  static qels_result create_count(qels_processor *asking, qels_processor **out) noexcept {
    *out = new_bare_processor(asking, "optimized by count", nullptr, Kind::names.count_got_control,
                              nullptr);
    return QELS_OK;
  }

  // The `$` processor is the selection of the element type's marker, from the top list.
  static qels_result create_type(qels_processor *asking, qels_processor **out) noexcept {
    qels_processor *selection = nullptr;
    must(qels_processor_next_object(asking, list_of(asking->parser, list_top),
                                    Kind::names.type_selected_factory, &selection));
    *out = selection;
    qels_parser_give_control(asking->parser, selection, nullptr);
    return QELS_OK;
  }

  // The limits at a marker of a plain container (for an object, the marker of a key length).
  static qels_result selected_factory(qels_processor *asking,
                                      const qels_processor_factory *factory) noexcept {
    if (!admits_marker(asking->parser, state_of<state>(asking)->count, factory->marker,
                       Kind::end_marker, counts_items(asking)))
      return QELS_ERROR;
    return qels_processor_top_selected_factory(asking, factory);
  }

  static qels_result type_selected_factory(qels_processor *asking,
                                           const qels_processor_factory *factory) noexcept {
    state *s = state_of<state>(asking);
    s->has_type = 1;
    s->type_factory = factory;
    ask_for_marker(asking, Kind::lists.after_type, qels_processor_top_selected_factory);
    return QELS_OK;
  }

  // Asks for the marker of the next item (of an object: of the next key length).
  static void ask_for_item(qels_processor *processor, const state *s) noexcept {
    open_delivered_item(processor);
    if (s->has_length == 1)
      ask_for_marker(processor, Kind::lists.counted_item, qels_processor_top_selected_factory);
    else if (s->count == 0)
      ask_for_marker(processor, Kind::lists.first_item, Kind::names.selected_factory);
    else
      ask_for_marker(processor, Kind::lists.item, Kind::names.selected_factory);
  }

  // The items of a typed container carry no marker: the element's processor starts at once.
  static void start_typed_item(qels_processor *processor, const state *s) noexcept {
    open_delivered_item(processor);
    qels_processor *item = nullptr;
    if (s->type_factory->create(processor, &item) != QELS_OK) return;
    qels_parser_give_control(processor->parser, item, nullptr);
  }

  // Hands the container (the empty one if no item made it exist) to the parent and releases
  // the container's processor.
  static void child_produced_end(qels_processor *processor) noexcept {
    end_delivering_container(processor);
    state *s = state_of<state>(processor);
    qels_prmtv *&container = Kind::container(s);
    if (container == nullptr)
      container = Kind::new_empty(lib_of(processor));
    else
      Kind::complete(processor->parser, s);
    if (container == nullptr) {
      // A caller's container could not be made. The processor stays, current in place of the
      // end marker's, which goes.
      fail(processor->parser, Kind::cannot_hold);
      processor->parser->processor = processor;
      return;
    }
    must(qels_parser_down_recursion_level(processor->parser));
    qels_parser_give_control(processor->parser, processor->parent, container);
    container = nullptr;
    release_processor(processor);
  }

  static void end_got_control(qels_processor *processor, qels_prmtv * /*present*/) noexcept {
    child_produced_end(processor->parent);
    release_processor(processor);
  }

  // Without a value: reads the count's integer. With it: the count, which makes the container
  // counted, and completes it at once when it is 0.
  static void count_got_control(qels_processor *processor, qels_prmtv *present) noexcept {
    if (present == nullptr) {
      qels_processor_ints(processor);
      return;
    }
    qels_parser *parser = processor->parser;
    std::uint32_t count = 0;
    if (qels_processor_child_produced_length(processor, present, &count) != QELS_OK) return;
    if (count_past_limit(parser, count)) {
      fail(parser, messages::container_limit);
      return;
    }
    qels_processor *container = processor->parent;
    if (counts_items(container) && !take_items(parser, count)) return;
    state *s = state_of<state>(container);
    s->has_length = 1;
    s->length = count;
    Kind::container(s) = Kind::new_counted(parser->lib, s, count, !delivers_items(container));
    if (Kind::container(s) == nullptr) {
      fail(parser, Kind::cannot_hold);
      return;
    }
    Kind::counted(parser, count);
    if (count == 0)
      child_produced_end(container);
    else
      qels_parser_give_control(parser, container, nullptr);
    release_processor(processor);
  }

  static void free(void *processor) noexcept {
    auto *record = static_cast<qels_processor *>(processor);
    Kind::release(record->parser, state_of<state>(record));
    recycle_processor(record);
  }
};

}  // namespace qels::internal

#endif
