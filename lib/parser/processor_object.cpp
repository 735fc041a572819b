// The object processors: the object itself (plain, counted or typed), its end marker `}`, its
// count `#` and its element type `$`; the container processor (processor_container.hpp) over
// object members. Each member is a key length, read by the object processor, the key bytes,
// read by a string processor, and a value.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/checked.hpp"
#include "internal/dict_list.hpp"
#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "parser/debug_line.hpp"
#include "parser/factories.hpp"
#include "parser/factory_lists.hpp"
#include "parser/item_delivery.hpp"
#include "parser/member_sort.hpp"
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
      qels_prmtv_convert_marker_to_type(state->type_factory->marker, &type) == QELS_OK) {
    if (qels_prmtv_object_with_length_and_type(lib, type, expected, &object) != QELS_OK)
      object = nullptr;
  } else if (qels_prmtv_object_with_length(lib, expected, &object) != QELS_OK) {
    object = nullptr;
  }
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
  if (state->key_value != nullptr) must(qels_prmtv_free(&state->key_value));
  state->key = nullptr;
  state->key_length = 0;
}

// Makes `member` wait: its sort key and the member at the next position.
void add_pending(qels_library *lib, pending_members *pending,
                 qels_glue_dict_list_item *member) noexcept {
  if (pending->count == pending->capacity) {
    const std::uint32_t capacity = pending->capacity == 0 ? 32 : pending->capacity * 2;
    // One block for both: the sort keys, then the members. Working memory that no value
    // keeps: from alloc_f itself even in an arena context, whose records would stay taken
    // until the arena goes, however often objects reuse the memory.
    static_assert(sizeof(member_sort_key) % alignof(qels_glue_dict_list_item *) == 0);
    auto *keys = static_cast<member_sort_key *>(alloc_caller_block(
        lib, std::uint64_t{capacity} * (sizeof(member_sort_key) + sizeof(member))));
    auto *members = reinterpret_cast<qels_glue_dict_list_item **>(keys + capacity);
    if (pending->count != 0) {
      std::memcpy(keys, pending->keys, sizeof(member_sort_key) * pending->count);
      std::memcpy(members, pending->members, sizeof(member) * pending->count);
    }
    if (pending->keys != nullptr) free_caller_block(lib, pending->keys);
    pending->keys = keys;
    pending->members = members;
    pending->capacity = capacity;
  }
  pending->keys[pending->count] = sort_key_of(member, pending->count);
  pending->members[pending->count] = member;
  ++pending->count;
}

// Makes the members the dictionary holds the first waiting ones.
void take_back_members(qels_library *lib, qels_glue_dict *glue, pending_members *pending) noexcept {
  for (qels_glue_dict_list_item *member = take_dict_list_members(glue); member != nullptr;) {
    qels_glue_dict_list_item *next = member->next;
    add_pending(lib, pending, member);
    member = next;
  }
}

// Releases the value of a waiting member that does not go in, and the member.
void drop_waiting_member(qels_glue_dict *glue, qels_glue_dict_list_item *member) noexcept {
  auto *value = static_cast<qels_prmtv *>(member->value);
  must(qels_prmtv_free(&value));
  free_taken_dict_list_member(glue, member);
}

// Releases the list of waiting members (not the members).
void forget_pending(qels_library *lib, pending_members *pending) noexcept {
  if (pending->keys != nullptr) free_caller_block(lib, pending->keys);
  *pending = pending_members{};
}

// The glue of the object's list dictionary, whose members wait; taken back out of it when
// these are the first to wait.
qels_glue_dict *glue_for_waiting(qels_parser *parser, object_state *state) noexcept {
  qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
  if (state->pending.count == 0) take_back_members(parser->lib, glue, &state->pending);
  return glue;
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
      must(qels_prmtv_free(&value));  // a refused member stays ours
      fail(parser, messages::cannot_store_member);
    }
    return stored;
  }
  // A key below the last one of a list dictionary of kWaitFrom members or more (which never
  // refuses) starts the wait, and the member waits made as it would be linked in.
  glue_for_waiting(parser, state);
  add_pending(parser->lib, &state->pending,
              dict_list_new_unlinked_member(glue, state->key_length, state->key, value));
  release_key(state);
  return true;
}

bool make_object_for_member(qels_parser *parser, object_state *state, qels_prmtv *value) noexcept {
  if (qels_prmtv_object(parser->lib, &state->object) == QELS_OK) return true;
  release_key(state);
  must(qels_prmtv_free(&value));
  fail(parser, messages::cannot_store_member);
  return false;
}

prmtv_text_record *store_member_with_text_below_end(qels_parser *parser, object_state *state,
                                                    qels_prmtv_type type,
                                                    std::uint32_t text_length) noexcept {
  qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
  if (glue->set != qels_glue_dict_list_set) return nullptr;
  // The member is made as the new last member would be, and linked in where it belongs
  // while the dictionary is small, or waits.
  qels_glue_dict_list_item *member = nullptr;
  const bool small = state->pending.count == 0 &&
                     static_cast<const qels_glue_dict_list *>(glue->userdata)->length < kWaitFrom;
  prmtv_text_record *value = dict_list_new_unlinked_member_with_text(
      glue, state->key_length, state->key, type, text_length, &member);
  if (value == nullptr) return nullptr;
  if (small) {
    dict_list_link_below_end(glue, member);
  } else {
    glue_for_waiting(parser, state);
    add_pending(parser->lib, &state->pending, member);
  }
  release_key(state);
  return value;
}

void store_waiting_members(qels_parser *parser, object_state *state) noexcept {
  pending_members *pending = &state->pending;
  qels_glue_dict_list_item *const *members = pending->members;
  const member_sort_key *keys = pending->keys;
  const std::uint32_t count = pending->count;
  sort_member_keys(pending->keys, count, members);
  // In key order into the emptied dictionary, each its new last member. Of equal keys only
  // the last arrived goes in, and the others are released, as setting each in turn would
  // have released their values.
  qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
  constexpr std::uint32_t kAhead = 8;  // the members lie in arrival order, not key order
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(members[keys[i + kAhead].position], 1);
    qels_glue_dict_list_item *member = members[keys[i].position];
    if (i + 1 < count && keys[i].prefix == keys[i + 1].prefix &&
        same_member_key(keys[i], keys[i + 1], members))
      drop_waiting_member(glue, member);
    else
      put_back_dict_list_member(glue, member);
  }
  forget_pending(parser->lib, pending);
}

void release_pending_members(qels_parser *parser, object_state *state) noexcept {
  pending_members *pending = &state->pending;
  if (pending->count != 0) {
    qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
    for (std::uint32_t i = 0; i < pending->count; ++i)
      drop_waiting_member(glue, pending->members[i]);
  }
  forget_pending(parser->lib, pending);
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
    if (state->object != nullptr) must(qels_prmtv_free(&state->object));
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
      must(qels_processor_str(processor, &key));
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
