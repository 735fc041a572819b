// The object processors: the object itself (plain, counted or typed), its end marker `}`, its
// count `#` and its element type `$`. Each member is a key length, read by the object
// processor, the key bytes, read by a string processor, and a value.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/dict_list.hpp"
#include "internal/parser_factories.hpp"
#include "internal/parser_state.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/glue_dict_list.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/processor.h"

namespace qels::internal {

// Creates the object of a counted or typed object, told to expect no more than a small bound
// of members (the count is only announced; the object grows as members arrive).
qels_prmtv *new_counted_object(qels_library *lib, const object_state *state,
                               std::uint32_t count) noexcept {
  if (count == 0) return new_empty_object(lib);
  const std::uint32_t expected = std::min(count, container_capacity_bound);
  qels_prmtv *object = nullptr;
  qels_prmtv_type type;
  if (state->has_type == 1 &&
      qels_prmtv_convert_marker_to_type(state->type_factory->marker, &type) == QELS_OK)
    qels_prmtv_object_with_length_and_type(lib, type, expected, &object);
  else
    qels_prmtv_object_with_length(lib, expected, &object);
  return object;
}

namespace {

// The address the empty key is stored under (the string value's text may have none).
char empty_key[1];

}  // namespace

void take_object_key(object_state *state, qels_prmtv *key) noexcept {
  state->key_value = key;
  state->key_length = 0;
  state->key = empty_key;
  // Anything but a string (only a caller of its own could hand one over) is the empty key.
  if (key->type != QELS_TYPE_STR) return;
  const auto *record = record_of<prmtv_text_record>(key);
  state->key_length = record->length;
  if (record->length != 0) state->key = record->text;
}

namespace {

constexpr char kCannotStore[] = "Cannot store member";

void release_key(object_state *state) noexcept {
  if (state->key_value != nullptr) qels_prmtv_free(&state->key_value);
  state->key = nullptr;
  state->key_length = 0;
}

void add_pending(qels_library *lib, pending_members *pending,
                 const pending_member &member) noexcept {
  if (pending->count == pending->capacity) {
    const std::uint32_t capacity = pending->capacity == 0 ? 16 : pending->capacity * 2;
    auto *grown = alloc_array<pending_member>(lib, capacity);
    if (pending->count != 0)
      std::memcpy(grown, pending->members, sizeof(pending_member) * pending->count);
    if (pending->members != nullptr) free_block(lib, pending->members);
    pending->members = grown;
    pending->capacity = capacity;
  }
  pending->members[pending->count] = member;
  pending->members[pending->count].arrival = pending->count;
  ++pending->count;
}

// Makes the members the dictionary holds the first waiting ones.
void take_back_members(qels_library *lib, qels_glue_dict *glue, pending_members *pending) noexcept {
  for (qels_glue_dict_list_item *member = take_dict_list_members(glue); member != nullptr;) {
    qels_glue_dict_list_item *next = member->next;
    add_pending(lib, pending,
                pending_member{key_prefix(member->key_length, member->key),
                               member->key,
                               nullptr,
                               member,
                               {static_cast<qels_prmtv *>(member->value)},
                               member->key_length,
                               0,
                               0,
                               true});
    member = next;
  }
}

bool same_key(const pending_member &a, const pending_member &b) noexcept {
  return a.prefix == b.prefix && compare_keys(a.key_length, a.key, b.key_length, b.key) == 0;
}

// The pending key with its value as a waiting member.
pending_member waiting_member(const object_state *state, qels_prmtv *value) noexcept {
  return pending_member{key_prefix(state->key_length, state->key),
                        state->key,
                        state->key_value,
                        nullptr,
                        {value},
                        state->key_length,
                        0,
                        0,
                        false};
}

// The pending key now belongs to a waiting member.
void forget_key(object_state *state) noexcept {
  state->key_value = nullptr;
  state->key = nullptr;
  state->key_length = 0;
}

// Releases what held the keys of waiting members, and the list of them.
void forget_pending(qels_library *lib, pending_members *pending) noexcept {
  for (std::uint32_t i = 0; i < pending->count; ++i) {
    pending_member &member = pending->members[i];
    if (member.key_value != nullptr) qels_prmtv_free(&member.key_value);
    if (member.key_block != nullptr) free_block(lib, member.key_block);
  }
  if (pending->members != nullptr) free_block(lib, pending->members);
  *pending = pending_members{};
}

}  // namespace

bool store_member_otherwise(qels_parser *parser, object_state *state, qels_prmtv *value) noexcept {
  qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
  if (glue->set != qels_glue_dict_list_set) {
    // Straight to the dictionary, as qels_prmtv_object_set would: the value was just built, so
    // the one it replaces under a repeated key is never the value itself (or is a shared
    // constant, which nothing frees).
    const bool stored = glue->set(glue, state->key_length, state->key, value) == QELS_OK;
    release_key(state);
    if (!stored) {
      qels_prmtv_free(&value);  // a refused member stays ours
      fail(parser, kCannotStore);
    }
    return stored;
  }
  // A key below the last one of a list dictionary of kWaitFrom members or more (which never
  // refuses) starts the wait.
  if (state->pending.count == 0) take_back_members(parser->lib, glue, &state->pending);
  // The key (its string value, or the input it borrows) waits with the member.
  add_pending(parser->lib, &state->pending, waiting_member(state, value));
  forget_key(state);
  return true;
}

void store_unbuilt_member(qels_parser *parser, object_state *state, std::uint8_t marker,
                          const std::uint8_t *payload, std::uint32_t width) noexcept {
  pending_member member = waiting_member(state, nullptr);
  member.unbuilt_marker = marker;
  if (width != 0) std::memcpy(member.payload, payload, width);
  add_pending(parser->lib, &state->pending, member);
  forget_key(state);
}

void store_waiting_members(qels_parser *parser, object_state *state) noexcept {
  pending_members *pending = &state->pending;
  std::sort(pending->members, pending->members + pending->count,
            [](const pending_member &a, const pending_member &b) {
              if (a.prefix != b.prefix) return a.prefix < b.prefix;
              const int order = compare_keys(a.key_length, a.key, b.key_length, b.key);
              return order != 0 ? order < 0 : a.arrival < b.arrival;
            });
  // In key order into the emptied dictionary, each its new last member. Of equal keys only
  // the last arrived is stored, and the values of the others are released, as storing each
  // in turn would have released them.
  qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
  for (std::uint32_t i = 0; i < pending->count; ++i) {
    pending_member &member = pending->members[i];
    if (i + 1 < pending->count && same_key(member, pending->members[i + 1])) {
      if (member.unbuilt_marker == 0) qels_prmtv_free(&member.value);
      continue;
    }
    if (member.taken_back) {
      // A member taken back out of the dictionary goes back in as it is.
      put_back_dict_list_member(glue, static_cast<qels_glue_dict_list_item *>(member.key_block));
      member.key_block = nullptr;
      continue;
    }
    // A short key is all in its prefix, at hand: the keys themselves lie wherever they
    // arrived, and in key order each would be a visit somewhere in memory.
    char short_key[8];
    const char *key = member.key;
    if (member.key_length <= sizeof short_key) {
      for (std::uint32_t b = 0; b < member.key_length; ++b)
        short_key[b] = static_cast<char>(member.prefix >> (56 - 8 * b));
      key = short_key;
    }
    qels_prmtv *value = member.unbuilt_marker != 0
                            ? build_scalar(parser, member.unbuilt_marker, member.payload)
                            : member.value;
    dict_list_set_at_end(glue, member.key_length, key, value);
  }
  forget_pending(parser->lib, pending);
}

void release_pending_members(qels_parser *parser, object_state *state) noexcept {
  pending_members *pending = &state->pending;
  for (std::uint32_t i = 0; i < pending->count; ++i) {
    pending_member &member = pending->members[i];
    if (member.unbuilt_marker == 0) qels_prmtv_free(&member.value);
  }
  forget_pending(parser->lib, pending);
}

}  // namespace qels::internal

using namespace qels::internal;

extern "C" {

const qels_processor_factory qels_processor_factory_object = {marker_object, qels_processor_object};
const qels_processor_factory qels_processor_factory_object_end = {marker_object_end,
                                                                  qels_processor_object_end};
const qels_processor_factory qels_processor_factory_object_type = {marker_type,
                                                                   qels_processor_object_type};
const qels_processor_factory qels_processor_factory_object_count = {marker_count,
                                                                    qels_processor_object_count};

QELS_API qels_result qels_processor_object(qels_processor *asking, qels_processor **out) {
  if (qels_parser_up_recursion_level(asking->parser) != QELS_OK) return QELS_ERROR;
  qels_processor *processor = new_processor<object_state>(
      asking, "object", qels_processor_object_got_control, nullptr, qels_processor_object_free);
  state_of<object_state>(processor)->length = UINT32_MAX;
  *out = processor;
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_end(qels_processor *asking, qels_processor **out) {
  *out = new_bare_processor(asking, "object end", nullptr, qels_processor_object_end_got_control,
                            nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_count(qels_processor *asking, qels_processor **out) {
  *out = new_bare_processor(asking, "optimized by count", nullptr,
                            qels_processor_object_count_got_control, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_type(qels_processor *asking, qels_processor **out) {
  qels_processor *selection = nullptr;
  qels_processor_next_object(asking, list_of(asking->parser, list_top),
                             qels_processor_object_type_selected_factory, &selection);
  *out = selection;
  qels_parser_give_control(asking->parser, selection, nullptr);
  return QELS_OK;
}

QELS_API qels_result qels_processor_object_selected_factory(qels_processor *asking,
                                                            const qels_processor_factory *factory) {
  // The check falls on the marker of a key length.
  if (!admits_marker(asking->parser, state_of<object_state>(asking)->count, factory->marker,
                     marker_object_end))
    return QELS_ERROR;
  return qels_processor_top_selected_factory(asking, factory);
}

QELS_API qels_result qels_processor_object_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory) {
  object_state *state = state_of<object_state>(asking);
  state->has_type = 1;
  state->type_factory = factory;
  ask_for_marker(asking, list_object_after_type, qels_processor_top_selected_factory);
  return QELS_OK;
}

QELS_API void qels_processor_object_got_control(qels_processor *processor, qels_prmtv *present) {
  object_state *state = state_of<object_state>(processor);
  qels_parser *parser = processor->parser;
  if (present != nullptr) {
    switch (state->state) {
      case expects_key_length: {
        // The string processor validates the length (sign, string limit) and reads the key.
        state->state = reads_key;
        qels_processor *key = nullptr;
        qels_processor_str(processor, &key);
        qels_parser_give_control(parser, key, present);
        return;
      }
      case reads_key:
        take_object_key(state, present);
        state->state = expects_value;
        break;
      default:
        if (state->object == nullptr) qels_prmtv_object(lib_of(processor), &state->object);
        if (!store_member(parser, state, present)) return;
        state->state = expects_key_length;
        ++state->count;
        if (state->has_length == 1 && state->count == state->length) {
          qels_processor_object_child_produced_end(processor);
          return;
        }
        break;
    }
  }
  if (state->state == expects_key_length) {
    if (state->has_length == 1)
      ask_for_marker(processor, list_object_counted_key, qels_processor_top_selected_factory);
    else if (state->count == 0)
      ask_for_marker(processor, list_object_first_key, qels_processor_object_selected_factory);
    else
      ask_for_marker(processor, list_object_key, qels_processor_object_selected_factory);
  } else if (state->state == expects_value) {
    if (state->has_type == 1) {
      // The values of a typed object carry no marker: the value's processor starts at once.
      qels_processor *value = nullptr;
      if (state->type_factory->create(processor, &value) != QELS_OK) return;
      qels_parser_give_control(parser, value, nullptr);
    } else {
      ask_for_marker(processor, list_top, qels_processor_top_selected_factory);
    }
  }
}

QELS_API void qels_processor_object_child_produced_end(qels_processor *processor) {
  object_state *state = state_of<object_state>(processor);
  if (state->object == nullptr)
    state->object = new_empty_object(lib_of(processor));
  else
    store_pending_members(processor->parser, state);
  qels_parser_down_recursion_level(processor->parser);
  qels_parser_give_control(processor->parser, processor->parent, state->object);
  state->object = nullptr;
  release_processor(processor);
}

QELS_API void qels_processor_object_end_got_control(qels_processor *processor,
                                                    qels_prmtv * /*present*/) {
  qels_processor_object_child_produced_end(processor->parent);
  release_processor(processor);
}

QELS_API void qels_processor_object_count_got_control(qels_processor *processor,
                                                      qels_prmtv *present) {
  if (present == nullptr) {
    qels_processor_ints(processor);
    return;
  }
  qels_parser *parser = processor->parser;
  std::uint32_t count = 0;
  if (qels_processor_child_produced_length(processor, present, &count) != QELS_OK) return;
  if (count_past_limit(parser, count)) {
    fail(parser, kContainerLimit);
    return;
  }
  if (!take_items(parser, count)) return;
  qels_processor *object = processor->parent;
  object_state *state = state_of<object_state>(object);
  state->has_length = 1;
  state->length = count;
  state->object = new_counted_object(parser->lib, state, count);
  if (debug_on(parser)) {
    debug_line line(parser);
    line.append("length %u", count);
    line.write();
  }
  if (count == 0)
    qels_processor_object_child_produced_end(object);
  else
    qels_parser_give_control(parser, object, nullptr);
  release_processor(processor);
}

QELS_API void qels_processor_object_free(void *processor) {
  auto *record = static_cast<qels_processor *>(processor);
  object_state *state = state_of<object_state>(record);
  release_pending_members(record->parser, state);
  if (state->object != nullptr) qels_prmtv_free(&state->object);
  release_key(state);
  recycle_processor(record);
}

}  // extern "C"
