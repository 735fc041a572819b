// The object processors: the object itself (plain, counted or typed), its end marker `}`, its
// count `#` and its element type `$`; the container processor (processor_container.hpp) over
// object members. Each member is a key length, read by the object processor, the key bytes,
// read by a string processor, and a value.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/dict_list.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "parser/debug_line.hpp"
#include "parser/factories.hpp"
#include "parser/factory_lists.hpp"
#include "parser/item_delivery.hpp"
#include "parser/messages.hpp"
#include "parser/processor_container.hpp"
#include "parser/processor_kinds.hpp"
#include "parser/processor_states.hpp"
#include "parser/wire_numbers.hpp"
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

// Releases what held the keys of waiting members, and the list of them. Members taken back
// out of the object's dictionary (`glue`) that are still here did not go back in.
void forget_pending(qels_library *lib, qels_glue_dict *glue, pending_members *pending) noexcept {
  for (std::uint32_t i = 0; i < pending->count; ++i) {
    pending_member &member = pending->members[i];
    if (member.key_value != nullptr) qels_prmtv_free(&member.key_value);
    if (member.key_block == nullptr) continue;
    if (member.taken_back)
      free_taken_dict_list_member(glue, static_cast<qels_glue_dict_list_item *>(member.key_block));
    else
      free_block(lib, member.key_block);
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
      fail(parser, messages::cannot_store_member);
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

bool make_object_for_member(qels_parser *parser, object_state *state, qels_prmtv *value) noexcept {
  if (qels_prmtv_object(parser->lib, &state->object) == QELS_OK) return true;
  release_key(state);
  qels_prmtv_free(&value);
  fail(parser, messages::cannot_store_member);
  return false;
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
  forget_pending(parser->lib, glue, pending);
}

void release_pending_members(qels_parser *parser, object_state *state) noexcept {
  pending_members *pending = &state->pending;
  for (std::uint32_t i = 0; i < pending->count; ++i) {
    pending_member &member = pending->members[i];
    if (member.unbuilt_marker == 0) qels_prmtv_free(&member.value);
  }
  forget_pending(
      parser->lib,
      state->object != nullptr ? record_of<prmtv_object_record>(state->object)->glue : nullptr,
      pending);
}

namespace {

struct object_kind {
  using state = object_state;
  static constexpr const char *name = "object";
  static constexpr const char *end_name = "object end";
  static constexpr std::uint8_t end_marker = marker_object_end;
  // An object asks for the markers of its key lengths.
  static constexpr container_lists lists{list_object_first_key, list_object_key,
                                         list_object_counted_key, list_object_after_type};
  static qels_prmtv *&container(object_state *state) noexcept { return state->object; }
  // An object's members are never packed, delivered or not.
  static qels_prmtv *new_counted(qels_library *lib, const object_state *state, std::uint32_t count,
                                 bool /*packable*/) noexcept {
    return new_counted_object(lib, state, count);
  }
  static constexpr auto new_empty = new_empty_object;
  static constexpr const char *cannot_hold = messages::cannot_store_member;
  // The debug log shows an object's count.
  static void counted(qels_parser *parser, std::uint32_t count) noexcept {
    if (!debug_on(parser)) return;
    debug_line line(parser);
    line.append("length %u", count);
    line.write();
  }
  static void complete(qels_parser *parser, object_state *state) noexcept {
    store_pending_members(parser, state);
  }
  static void release(qels_parser *parser, object_state *state) noexcept {
    release_pending_members(parser, state);
    if (state->object != nullptr) qels_prmtv_free(&state->object);
    release_key(state);
  }
  static constexpr container_processor_names names{
      qels_processor_object_got_control,       qels_processor_object_end_got_control,
      qels_processor_object_count_got_control, qels_processor_object_free,
      qels_processor_object_selected_factory,  qels_processor_object_type_selected_factory};
};

using object_processor = container_processor<object_kind>;

// Takes in what a member's processors hand over: its key length (which starts the key's string
// processor), its key, or its value (which completes the member); false when the value was
// refused or completed a counted object, which is then handed on.
bool take_member_part(qels_processor *processor, object_state *state,
                      qels_prmtv *present) noexcept {
  qels_parser *parser = processor->parser;
  switch (state->state) {
    case expects_key_length: {
      // The string processor validates the length (sign, string limit) and reads the key.
      state->state = reads_key;
      qels_processor *key = nullptr;
      qels_processor_str(processor, &key);
      qels_parser_give_control(parser, key, present);
      return false;
    }
    case reads_key:
      take_object_key(state, present);
      state->state = expects_value;
      return true;
    default:
      if (!delivered_member(processor, state, present) && !store_member(parser, state, present))
        return false;
      state->state = expects_key_length;
      if (took_last_item(state)) {
        object_processor::child_produced_end(processor);
        return false;
      }
      return true;
  }
}

}  // namespace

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
  return object_processor::create(asking, out);
}

QELS_API qels_result qels_processor_object_end(qels_processor *asking, qels_processor **out) {
  return object_processor::create_end(asking, out);
}

QELS_API qels_result qels_processor_object_count(qels_processor *asking, qels_processor **out) {
  return object_processor::create_count(asking, out);
}

QELS_API qels_result qels_processor_object_type(qels_processor *asking, qels_processor **out) {
  return object_processor::create_type(asking, out);
}

QELS_API qels_result qels_processor_object_selected_factory(qels_processor *asking,
                                                            const qels_processor_factory *factory) {
  return object_processor::selected_factory(asking, factory);
}

QELS_API qels_result qels_processor_object_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory) {
  return object_processor::type_selected_factory(asking, factory);
}

QELS_API void qels_processor_object_got_control(qels_processor *processor, qels_prmtv *present) {
  object_state *state = state_of<object_state>(processor);
  if (present != nullptr && !take_member_part(processor, state, present)) return;
  if (state->state == expects_key_length) {
    object_processor::ask_for_item(processor, state);
  } else if (state->state == expects_value) {
    if (state->has_type == 1)
      object_processor::start_typed_item(processor, state);
    else
      ask_for_marker(processor, list_top, qels_processor_top_selected_factory);
  }
}

QELS_API void qels_processor_object_child_produced_end(qels_processor *processor) {
  object_processor::child_produced_end(processor);
}

QELS_API void qels_processor_object_end_got_control(qels_processor *processor,
                                                    qels_prmtv *present) {
  object_processor::end_got_control(processor, present);
}

QELS_API void qels_processor_object_count_got_control(qels_processor *processor,
                                                      qels_prmtv *present) {
  object_processor::count_got_control(processor, present);
}

QELS_API void qels_processor_object_free(void *processor) { object_processor::free(processor); }

}  // extern "C"
