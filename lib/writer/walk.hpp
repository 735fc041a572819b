#ifndef QELSC_WRITER_WALK_HPP
#define QELSC_WRITER_WALK_HPP

// Reading a container while writing it: its item count and its items. Containers made by the
// default glue are read straight from their records: the count and the slots of the array,
// the count and the member list of the dictionary. That is what their operations would report
// and yield, in the same order, without a call and without the two blocks that every iterator
// costs. Any other glue is asked through its own operations, called in the order the writer
// has always called them, so a program's containers see no difference.

#include <cstdint>
#include <new>

#include "internal/prmtv_container.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/glue.h"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/prmtv.h"
#include "writer/form.hpp"

namespace qels::internal::writer {

// The default array's state, when its iterator and length are the default ones. The table
// that empty parsed arrays share stands for an empty default array.
inline const qels_glue_array_array *default_array_state(const qels_glue_array *glue) noexcept {
  if (glue == &empty_array_glue) return &empty_array_state;
  if (glue->iterate != qels_glue_array_array_iterate ||
      glue->get_length != qels_glue_array_array_get_length)
    return nullptr;
  return static_cast<const qels_glue_array_array *>(glue->userdata);
}

inline const qels_glue_dict_list *default_dict_state(const qels_glue_dict *glue) noexcept {
  if (glue == &empty_dict_glue) return &empty_dict_state;
  if (glue->iterate != qels_glue_dict_list_iterate ||
      glue->get_length != qels_glue_dict_list_get_length)
    return nullptr;
  return static_cast<const qels_glue_dict_list *>(glue->userdata);
}

// The operations of a uniform array (init_uniform_array): an array the parser makes for a
// typed run of nulls, no-ops, trues or falses, which holds one shared constant and a count
// instead of a slot per item. Learnt once from a uniform array laid out in scratch storage,
// which allocates nothing: the functions themselves are private to the array's own file.
inline const qels_glue_array &uniform_array_operations() noexcept {
  static const qels_glue_array operations = [] {
    prmtv_array_with_glue scratch{};
    return *init_uniform_array(&scratch.glue, nullptr, nullptr, &__qels_prmtv_null);
  }();
  return operations;
}

// The state of a uniform array, when its iterator and length are the uniform ones and its
// item is one of the four shared constants; else null. Asked only of arrays whose glue is not
// the default one, so that the many default arrays never pay for it. A writer may then take
// the array as its count alone: the output of such an item is its marker at most, and in the
// typed form that every uniform array of three items or more takes, nothing at all.
inline const uniform_array_state *uniform_array_state_of(const qels_glue_array *glue) noexcept {
  const qels_glue_array &uniform = uniform_array_operations();
  if (glue->iterate != uniform.iterate || glue->get_length != uniform.get_length) return nullptr;
  const auto *state = static_cast<const uniform_array_state *>(glue->userdata);
  const auto *item = static_cast<const qels_prmtv *>(state->item);
  const bool shared_constant = item == &__qels_prmtv_null || item == &__qels_prmtv_noop ||
                               item == &__qels_prmtv_true || item == &__qels_prmtv_false;
  return shared_constant ? state : nullptr;
}

// Slots that hold the item of a uniform array twice, for the walks that read a plain array's
// items from slots. A uniform array is plain only below the threshold (three items), so two
// slots are all that is ever read; in the typed form the walks read none.
inline const void *const *uniform_array_slots(const uniform_array_state *state) noexcept {
  static constexpr const void *kSlots[4][2] = {
      {&__qels_prmtv_null, &__qels_prmtv_null},
      {&__qels_prmtv_noop, &__qels_prmtv_noop},
      {&__qels_prmtv_true, &__qels_prmtv_true},
      {&__qels_prmtv_false, &__qels_prmtv_false},
  };
  static_assert(QELS_TYPE_NULL == 0 && QELS_TYPE_NOOP == 1 && QELS_TYPE_TRUE == 2 &&
                QELS_TYPE_FALSE == 3);
  static_assert(kCountedFrom - 1 <= sizeof kSlots[0] / sizeof kSlots[0][0]);
  return kSlots[raw_type(static_cast<const qels_prmtv *>(state->item))];
}

// The form of a packed array's header: what decide_form gives for its count of items that all
// have the one marker of its type.
inline container_header packed_header(const packed_array_state *packed) noexcept {
  return decide_form(packed->length, QELS_TYPE_NULL,
                     [packed] { return marker_of(static_cast<qels_prmtv_type>(packed->type)); });
}

// A number of a packed array as the record of a value, for the writer's functions that read
// records. They switch on the type, and the compiler sees every case reach into the record: so
// it lies in room as large as the largest record they read.
class number_record {
 public:
  template <typename T>
  const qels_prmtv *hold(std::uint32_t type, T number) noexcept {
    static_assert(sizeof(prmtv_scalar_record<T>) <= sizeof room_);
    return reinterpret_cast<const qels_prmtv *>(
        ::new (room_) prmtv_scalar_record<T>{nullptr, static_cast<qels_prmtv_type>(type), number});
  }

 private:
  alignas(8) unsigned char room_[sizeof(prmtv_text_record)];
};

// Every walk moves to the next item with next() and then hands it out with value(); the
// dictionary walks also tell its key first.

// The slots of a default array, in iteration order.
class direct_array_walk {
 public:
  explicit direct_array_walk(const qels_glue_array_array *state) noexcept
      : items_(state->items), end_(state->items + state->length) {}
  bool next() noexcept {
    if (items_ == end_) return false;
    current_ = *items_++;
    return true;
  }
  const qels_prmtv *value() const noexcept { return static_cast<const qels_prmtv *>(current_); }

 private:
  void *const *items_;
  void *const *end_;
  void *current_ = nullptr;
};

// Any array, through its iterator. As with the iterator itself, a failed get leaves the
// previous item in place.
class glue_array_walk {
 public:
  explicit glue_array_walk(qels_glue_array *glue) noexcept { glue->iterate(glue, &iterator_); }
  glue_array_walk(const glue_array_walk &) = delete;
  glue_array_walk &operator=(const glue_array_walk &) = delete;
  ~glue_array_walk() { iterator_->free(&iterator_); }
  bool next() noexcept { return iterator_->next(iterator_) == QELS_OK; }
  const qels_prmtv *value() noexcept {
    iterator_->get(iterator_, &item_);
    return static_cast<const qels_prmtv *>(item_);
  }

 private:
  qels_glue_array_iterator *iterator_ = nullptr;
  void *item_ = nullptr;
};

// The members of a default dictionary, first to last. Keys are lent by the dictionary.
class direct_dict_walk {
 public:
  explicit direct_dict_walk(const qels_glue_dict_list *state) noexcept
      : sentinel_(state->sentinel), current_(state->sentinel) {}
  bool next() noexcept {
    current_ = current_->next;
    return current_ != sentinel_;
  }
  std::uint32_t key_length() const noexcept { return current_->key_length; }
  // The key bytes, never null (the dictionary keeps no copy of an empty key); `storage` is
  // not needed.
  const char *key(char *) const noexcept { return current_->key_length != 0 ? current_->key : ""; }
  static constexpr bool kKeyNeedsStorage = false;
  const qels_prmtv *value() const noexcept {
    return static_cast<const qels_prmtv *>(current_->value);
  }

 private:
  const qels_glue_dict_list_item *sentinel_;
  const qels_glue_dict_list_item *current_;
};

// Any dictionary, through its iterator: key length, key copy, value, in that order.
class glue_dict_walk {
 public:
  explicit glue_dict_walk(qels_glue_dict *glue) noexcept { glue->iterate(glue, &iterator_); }
  glue_dict_walk(const glue_dict_walk &) = delete;
  glue_dict_walk &operator=(const glue_dict_walk &) = delete;
  ~glue_dict_walk() { iterator_->free(&iterator_); }
  bool next() noexcept { return iterator_->next(iterator_) == QELS_OK; }
  std::uint32_t key_length() noexcept {
    std::uint32_t length = 0;
    iterator_->get_key_length(iterator_, &length);
    return length;
  }
  // Copies the key into `storage`, which holds the length that key_length() reported.
  const char *key(char *storage) noexcept {
    iterator_->copy_key(iterator_, storage);
    return storage;
  }
  static constexpr bool kKeyNeedsStorage = true;
  const qels_prmtv *value() noexcept {
    iterator_->get_value(iterator_, &value_);
    return static_cast<const qels_prmtv *>(value_);
  }

 private:
  qels_glue_dict_iterator *iterator_ = nullptr;
  void *value_ = nullptr;
};

// The item count of a container's glue as its get_length reports it; the default containers'
// count is read from their state, which is what their get_length returns.
template <typename State, typename Glue>
inline std::uint32_t glue_length(Glue *glue,
                                 qels_result (*default_get_length)(Glue *,
                                                                   std::uint32_t *)) noexcept {
  if (glue->get_length == default_get_length)
    return static_cast<const State *>(glue->userdata)->length;
  std::uint32_t length = 0;
  glue->get_length(glue, &length);
  return length;
}

// The item count of an array or the member count of an object.
inline std::uint32_t container_length(const qels_prmtv *value) noexcept {
  if (value->type == QELS_TYPE_ARRAY)
    return glue_length<qels_glue_array_array>(record_of<prmtv_array_record>(value)->glue,
                                              qels_glue_array_array_get_length);
  return glue_length<qels_glue_dict_list>(record_of<prmtv_object_record>(value)->glue,
                                          qels_glue_dict_list_get_length);
}

// Calls visit(walk) with the walk that suits the glue: straight from the default state when
// there is one, else through the glue's operations.
template <typename DirectWalk, typename GlueWalk, typename Glue, typename State, typename Visit>
inline auto with_walk(Glue *glue, const State *state, Visit &visit) noexcept {
  if (state != nullptr) {
    DirectWalk walk(state);
    return visit(walk);
  }
  GlueWalk walk(glue);
  return visit(walk);
}

template <typename Visit>
inline auto with_array_walk(const qels_prmtv *array, Visit &&visit) noexcept {
  qels_glue_array *glue = record_of<prmtv_array_record>(array)->glue;
  return with_walk<direct_array_walk, glue_array_walk>(glue, default_array_state(glue), visit);
}

template <typename Visit>
inline auto with_dict_walk(const qels_prmtv *object, Visit &&visit) noexcept {
  qels_glue_dict *glue = record_of<prmtv_object_record>(object)->glue;
  return with_walk<direct_dict_walk, glue_dict_walk>(glue, default_dict_state(glue), visit);
}

}  // namespace qels::internal::writer

#endif
